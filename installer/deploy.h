// Deployment of the application: every run writes the tree into a new versioned directory,
// carries the user's storage folder over and only then makes it the active application.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "common/desktop/progress.h"
#include "common/install/layout.h"
#include "installer/app_tree.h"

namespace qd::installer {

// Writes `tree` (the application tree by default) into versions\app-v<version>-<timestamp>,
// carries the storages of `previous` into it (previousStorages: the one the user worked in
// last first), marks it complete (versionStateFile) and points active-app.txt at it. A failure
// before it is complete takes the new folder away again (discardStartedVersion).
// Returns the new directory. `onFile` hears the files written so far (the tree's, then the
// storage carried over) of all of them, also after each piece of a large file; `note` hears
// how each file that both storages held differently was settled.
Result<std::string> installApp(std::string_view root, const PreviousApp& previous,
                               const Clock& clock, const std::vector<TreeEntry>& tree = appTree(),
                               const ProgressFn& onFile = {}, const NoteFn& note = {});

}  // namespace qd::installer
