// Carrying the user's data over from the older machine-wide layout under C:\Quilvera Do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/base/progress_fn.h"
#include "common/files/security.h"
#include "installer/legacy_trust.h"

namespace qd::installer {

// Copies the legacy data, secure and storage folders into the per-user layout, each only when
// its destination is missing, and only when nobody but `userSid` and the system's own accounts
// can have changed it (legacyTreeDistrust): any account may create C:\Quilvera Do and what it
// holds, and a database or a seal key placed there must not become the user's. `note` hears
// each folder taken, with its owner. Gives why each folder refused was refused; those stay
// where they are. The legacy layout is only read.
Result<std::vector<std::string>> migrateLegacy(std::string_view root, std::string_view appDir,
                                               std::string_view userSid, const NoteFn& note = {},
                                               const DescriptorReader& read = securityDescriptor);

}  // namespace qd::installer
