// Deployment of the application: every run writes the tree into a new versioned directory,
// carries the user's storage folder over and only then makes it the active application.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "common/desktop/progress.h"
#include "installer/app_tree.h"

namespace qd::installer {

// Writes `tree` (the application tree by default) into versions\app-v<version>-<timestamp>,
// merges the previous application's storage into it (previousApp: the pointer's, or the newest
// complete version when the pointer is lost), marks it complete (versionStateFile) and points
// active-app.txt at it.
// Returns the new directory. `onFile` hears the files written so far (the tree's, then the
// storage carried over) of all of them, also after each piece of a large file.
Result<std::string> installApp(std::string_view root, const Clock& clock,
                               const std::vector<TreeEntry>& tree = appTree(),
                               const ProgressFn& onFile = {});

}  // namespace qd::installer
