// The desktop and Start-menu shortcuts that open the launcher: the old ones removed, the
// current version's made by the Windows Script Host from a generated script.
#pragma once

#include <string>
#include <string_view>

#include "common/desktop/desktop.h"
#include "common/base/error.h"
#include "common/install/shortcut_files.h"  // deleteOldShortcuts, the first thing createShortcuts does

namespace qd::installer {

// The script that makes "Quilvéra Do v<version>.lnk" in the desktop and programs folders that
// the script host reports, as UTF-8 text with LF line ends.
std::string shortcutScript(std::string_view target, std::string_view workingDirectory,
                           std::string_view icon);

// Replaces the old shortcuts with the current version's, pointing at the launcher in `root`.
// cscript.exe is started from the system directory; where Windows no longer has it, the same
// shortcuts are saved through the shell itself. Explorer is told to refresh its icons only
// after success, through `desktop`.
Status createShortcuts(std::string_view root, Desktop& desktop);

}  // namespace qd::installer
