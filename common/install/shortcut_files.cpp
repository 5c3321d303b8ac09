/*
 * Deletes shortcut files by name pattern, one folder at a time: deleteOldShortcuts builds two
 * folder paths from the environment and hands each to deleteShortcutsIn.
 */
#include "common/install/shortcut_files.h"

#include <array>
#include <string>
#include <vector>

#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/base/text.h"

namespace qd {
namespace {

constexpr std::array<std::string_view, 4> kShortcutPatterns = {
    "Quilvéra Do v*.lnk", "Quilvera Do v*.lnk", "Quilvéra Do.lnk", "Quilvera Do.lnk"};

}  // namespace

void deleteShortcutsIn(std::string_view folder) {
  for (const std::string_view pattern : kShortcutPatterns) {
    // A folder that cannot be listed counts as one without matches, so the remaining patterns are
    // still tried.
    for (const std::string& name : matchingFiles(folder, pattern).value_or(std::vector<std::string>{})) {
      (void)removeEntry(joinPath(folder, name));
    }
  }
}

void deleteOldShortcuts() {
  // Trimmed before the test below, so a variable of blanks alone also skips its folder.
  const std::string userProfile(trimSpace(getEnv("USERPROFILE")));
  const std::string appData(trimSpace(getEnv("APPDATA")));
  if (!userProfile.empty()) deleteShortcutsIn(joinPath(userProfile, "Desktop"));
  if (!appData.empty()) deleteShortcutsIn(joinPath(appData, "Microsoft", "Windows", "Start Menu", "Programs"));
}

}  // namespace qd
