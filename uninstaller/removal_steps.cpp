#include "uninstaller/removal_steps.h"

#include <string>
#include <vector>

#include "common/install/backup.h"
#include "common/files/crash_point.h"
#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/desktop/progress.h"
#include "common/install/server_record.h"
#include "common/desktop/shell_link.h"
#include "common/install/shortcut_files.h"
#include "common/install/storage_merge.h"
#include "common/base/text.h"
#include "common/install/uninstall_entry.h"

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
  return moveOutOfRoot(currentProgram(), root);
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

Status UninstallSteps::removeInstallation(std::string_view root) { return removeAllButUserFiles(root); }

Status UninstallSteps::removeEntry() {
  if (auto unlisted = unregisterUninstall(); !unlisted) return unlisted;
  crashPoint("entry-removed");
  return {};
}

Status moveOutOfRoot(std::string_view program, std::string_view root) {
  auto inside = relativePath(root, program);
  if (!inside || *inside == "." || inside->starts_with("..\\") || *inside == "..") return {};
  const std::string aside = removalAside(root);
  if (removeAsideLeftovers(aside) > 0) crashPoint("leftovers-removed", parentDir(aside));
  // Beside the root, never in the temporary folder, which may lie on another volume (a rename
  // cannot cross one). The next run of the installer or of the removal deletes it.
  auto moved = moveAside(program, aside);
  if (!moved) return std::unexpected(moved.error());
  crashPoint("program-moved-out", *moved);
  return {};
}

namespace {

// Gathers into the storage the user worked in last every user file of the other one, where a
// run would look for it next: into the active version's storage while active-app.txt still
// names it (the kept one goes then: a stop leaves the active storage holding all of them), into
// the kept one when an earlier removal already took the pointer away (the active storage stays
// whole in its version until that goes, last). Where both hold a file with other bytes, the
// copy the user wrote last keeps the name (carryLaterStorage). The final archive holds both as
// they were.
Status gatherStorage(std::string_view root, std::string_view active, const std::vector<std::string>& storages) {
  const std::string kept = joinPath(root, kKeptStorageDir);
  const std::string storage = joinPath(active, "storage");
  if (!exists(kept) || userFiles(storage).empty()) return {};
  if (equalFold(storages.front(), kept)) {
    if (auto merged = carryLaterStorage(kept, storage, kept); !merged) return std::unexpected(merged.error());
    crashPoint("storage-kept", kept);
    return {};
  }
  if (auto merged = carryLaterStorage(storage, kept, storage); !merged) return std::unexpected(merged.error());
  crashPoint("storage-gathered", storage);
  return removeTree(kept);
}

// Leaves the active version's storage in root\storage, beside data and secure, so that the next
// installation starts from it; when an earlier removal's is there, it holds the active one's
// files already (gatherStorage).
Status keepStorage(std::string_view root, std::string_view active) {
  const std::string kept = joinPath(root, kKeptStorageDir);
  const std::string storage = joinPath(active, "storage");
  // Nothing of the user's in it (only what each tree brings): nothing to keep.
  if (userFiles(storage).empty() || exists(kept)) return {};
  if (auto moved = moveReplace(storage, kept); !moved) return moved;
  crashPoint("storage-kept", kept);
  return {};
}

void removeNoting(const std::string& path, std::string& failures) {
  if (auto removed = removeTree(path); !removed) {
    if (!failures.empty()) failures += "\n";
    failures += removed.error().text;
  } else {
    crashPoint("removed", path);
  }
}

}  // namespace

Status removeAllButUserFiles(std::string_view root) {
  auto names = directoryEntries(root);
  if (!names) return isNotExist(names.error()) ? Status{} : Status(std::unexpected(names.error()));
  std::string failures;
  const std::string versions = joinPath(root, "versions");
  // Only a version folder of this installation is ever taken apart last; a pointer naming
  // anything else leads nowhere the removal goes.
  const PreviousApp previous = previousApp(root);
  std::string active = previous.dir;
  if (!equalFold(parentDir(active), versions)) active.clear();
  const std::vector<std::string> storages = active.empty() ? std::vector<std::string>{} : previousStorages(root, previous);
  // Both storages become one before anything goes, while the pointer still says which one the
  // user worked in last.
  Status kept = active.empty() ? Status{} : gatherStorage(root, active, storages);
  // The pointer goes next: from here on no launch starts the version being taken apart (where
  // the application would make a new, empty storage for the user to work in), and a stop
  // leaves the next installation to find the storage kept, or by the user's newest work. Not
  // when the two storages could not become one: a kept storage still there would then be taken
  // for the newer, and the active version stays whole and named.
  if (kept) removeNoting(joinPath(root, kActiveAppFile), failures);
  // Without its storage kept, the active version stays whole.
  if (kept && !active.empty()) kept = keepStorage(root, active);
  if (!kept) failures += (failures.empty() ? "" : "\n") + kept.error().text;

  const auto userOwn = [](std::string_view name) {
    return equalFold(name, "data") || equalFold(name, "secure") || equalFold(name, kKeptStorageDir);
  };
  for (const std::string& name : *names) {
    if (userOwn(name) || equalFold(name, "versions") || equalFold(name, kActiveAppFile)) continue;
    // This removal holds it, and the next installation takes it again.
    if (equalFold(name, kLaunchLockFile)) continue;
    removeNoting(joinPath(root, name), failures);
  }
  // Every other version before the active one, which goes last: a stop anywhere leaves the
  // storage the user worked in kept beside data and secure, or still in the active version.
  if (auto entries = directoryEntries(versions)) {
    for (const std::string& name : *entries) {
      const std::string path = joinPath(versions, name);
      if (!active.empty() && (equalFold(path, active) || equalFold(path, versionStateFile(active)))) continue;
      removeNoting(path, failures);
    }
  }
  if (kept) {
    if (!active.empty()) {
      removeNoting(active, failures);
      removeNoting(versionStateFile(active), failures);
    }
    removeNoting(versions, failures);
  }
  // Neither goes while it holds anything.
  (void)removeEntry(root);
  (void)removeEntry(parentDir(root));
  if (!failures.empty()) return fail(failures);
  return {};
}

}  // namespace qd::uninstaller
