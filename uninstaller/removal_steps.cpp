#include "uninstaller/removal_steps.h"

#include <string>
#include <vector>

#include "common/crash_point.h"
#include "common/backup.h"
#include "common/env.h"
#include "common/fs.h"
#include "common/path.h"
#include "common/progress.h"
#include "common/server_record.h"
#include "common/shell_link.h"
#include "common/shortcut_files.h"
#include "common/text.h"
#include "common/uninstall_entry.h"

namespace qd::uninstaller {

// Only the servers that this user's launchers recorded, and only while they are still those
// very processes, each once it has finished what it was doing.
Status UninstallSteps::stopServer(std::string_view root) {
  SystemNetwork network;
  auto stopped = stopOwnServerShowing(root, network, desktop_);
  if (!stopped) return std::unexpected(stopped.error());
  return {};
}

Result<std::string> UninstallSteps::createBackup(std::string_view root) {
  // Gone, and its window with it, before any box.
  ProgressReport report(desktop_, clock_, backupProgressText);
  return createFinalBackup(root, clock_, report.callback());
}

Status UninstallSteps::moveProgramOut(std::string_view root) {
  return moveOutOfRoot(currentProgram(), root, userTempDir(), clock_);
}

void UninstallSteps::removeShortcuts() {
  deleteOldShortcuts();
  // The shortcuts were saved where the shell keeps the desktop and the programs, which may
  // have been moved away from the profile.
  for (const ShellFolder folder : {ShellFolder::desktop, ShellFolder::programs}) {
    if (auto directory = shellFolder(folder)) deleteShortcutsIn(*directory);
  }
  crashPoint("shortcuts-removed");
  desktop_.shellChangeNotify(kShellAssociationsChanged, kShellIdList);
}

Status UninstallSteps::removeInstallation(std::string_view root) { return removeAllButData(root); }

Status UninstallSteps::removeEntry() {
  if (auto unlisted = unregisterUninstall(); !unlisted) return unlisted;
  crashPoint("entry-removed");
  return {};
}

Status moveOutOfRoot(std::string_view program, std::string_view root, std::string_view tempDir,
                     const Clock& clock) {
  auto inside = relativePath(root, program);
  if (!inside || *inside == "." || inside->starts_with("..\\") || *inside == "..") return {};
  if (tempDir.empty()) return fail("no se encontró la carpeta temporal del usuario");
  // The file stays there: Windows' cleaning of the temporary folder takes it later.
  const std::string away =
      joinPath(tempDir, "QuilveraDo-Desinstalar-" + formatTimestamp(clock.now()) + ".exe");
  if (auto moved = moveReplace(program, away); !moved) return moved;
  crashPoint("program-moved-out", away);
  return {};
}

Status removeAllButData(std::string_view root) {
  auto names = directoryEntries(root);
  if (!names) return isNotExist(names.error()) ? Status{} : Status(std::unexpected(names.error()));
  std::string failures;
  for (const std::string& name : *names) {
    if (equalFold(name, "data") || equalFold(name, "secure")) continue;
    if (auto removed = removeTree(joinPath(root, name)); !removed) {
      if (!failures.empty()) failures += "\n";
      failures += removed.error().text;
    } else {
      crashPoint("removed", joinPath(root, name));
    }
  }
  // Neither goes while it holds anything.
  (void)removeEntry(root);
  (void)removeEntry(parentDir(root));
  if (!failures.empty()) return fail(failures);
  return {};
}

}  // namespace qd::uninstaller
