// The removal program in the install root and the installation's entry in Windows' list of
// installed programs, which starts it. Neither is needed to use the system: a failure here is
// logged and the run goes on.
#pragma once

#include <string_view>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "installer/launcher_deploy.h"

namespace qd::installer {

// Replaces the removal program in `root` with `image`, then writes the entry, dated today and
// sized by everything below `root`. An image that is not whole is refused with nothing written.
// First deletes the removal programs that earlier removals put aside (removalAside) and that
// no longer run.
Status registerRemoval(std::string_view root, const Clock& clock, const ProgramImage& image);
// The same with the removal program compiled into the installer.
Status registerRemoval(std::string_view root, const Clock& clock);

}  // namespace qd::installer
