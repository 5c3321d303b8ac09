// The shortcuts that any installation of the product leaves on the desktop and in the Start
// menu, found by their names: the installer replaces them, the removal takes them away.
#pragma once

#include <string_view>

namespace qd {

// Removes, from `folder`, every file whose name is one the product's shortcuts have had
// ("Quilvéra Do v*.lnk", "Quilvera Do v*.lnk", "Quilvéra Do.lnk", "Quilvera Do.lnk"; letter
// case ignored). Every failure is ignored.
void deleteShortcutsIn(std::string_view folder);

// Does so in the desktop and programs folders built from USERPROFILE and APPDATA. A folder
// whose variable is empty is skipped rather than searched relative to wherever the program
// runs.
void deleteOldShortcuts();

}  // namespace qd
