#include "installer/deploy.h"

#include <algorithm>
#include <map>

#include "common/files/copy.h"
#include "common/files/crash_point.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/install/storage_merge.h"
#include "common/base/path.h"
#include "common/base/text.h"
#include "common/base/version.h"

namespace qd::installer {
namespace {

// "app/assets/app.css" below `top` ("app") as a Windows relative path: "assets\app.css".
std::string belowTop(std::string_view name) {
  const size_t slash = name.find('/');
  std::string relative(slash == std::string_view::npos ? "" : name.substr(slash + 1));
  for (char& c : relative) {
    if (c == '/') c = '\\';
  }
  return relative;
}

// The files below `folder`; one that cannot be read counts as empty (the copy reports it).
std::uint64_t countFiles(const std::string& folder) {
  std::uint64_t files = 0;
  if (!exists(folder)) return 0;
  (void)walkTree(folder, [&](const WalkEntry& entry) -> Status {
    if (entry.info.kind != EntryKind::directory) ++files;
    return {};
  });
  return files;
}

// "app/assets" of "app/assets/app.css".
std::string_view folderOf(std::string_view name) {
  return name.substr(0, std::min(name.rfind('/'), name.size()));
}

// The files by which older installers' recovery of a lost pointer tells a finished version:
// they go in last, once the storage is there, so that no older installer takes a folder of
// ours that a stop left without the user's storage.
bool isFinishingFile(std::string_view name) {
  return name == "app/router.php" || name == "app/index.php" || name == "app/health.php";
}

// Writes the entries of `tree` that `chosen` takes.
Status writeTree(const std::vector<TreeEntry>& tree, std::string_view directory,
                 const CopyAdvance& advanced, bool (*chosen)(std::string_view name)) {
  // Each folder's names: no file's temporary copy may take one of them.
  std::map<std::string_view, FoldedNames> folders;
  for (const TreeEntry& entry : tree) {
    const std::string_view folder = folderOf(entry.name);
    if (folder.size() == entry.name.size()) continue;  // the top
    folders[folder].insert(lowerCase(entry.name.substr(folder.size() + 1)));
  }
  for (const TreeEntry& entry : tree) {
    if (!chosen(entry.name)) continue;
    const std::string relative = belowTop(entry.name);
    if (relative.empty()) continue;  // the top itself is the version directory
    const std::string target = joinPath(directory, relative);
    const Status stored = entry.directory
                              ? createDirectories(target)
                              : writeAtomic(target, entry.bytes, folders[folderOf(entry.name)]);
    if (!stored) return stored;
    if (!entry.directory) advanced(true);
  }
  return {};
}

// Moves the storage that a removal kept, now carried into the new version, out of every run's
// way in one step: its deletion, which may stop half way or meet a file held by a scanner,
// then never leaves part of it where a run would carry or archive it again. When it cannot be
// moved, it stays whole, and later runs carry it after the active storage, adding nothing.
void putKeptStorageAside(std::string_view root) {
  const std::string aside = joinPath(root, kCarriedStorageDir);
  (void)removeTree(aside);  // one a stopped run left; the move below needs the name
  if (moveReplace(joinPath(root, kKeptStorageDir), aside)) crashPoint("kept-storage-put-aside", aside);
}

}  // namespace

Result<std::string> installApp(std::string_view root, const PreviousApp& previous,
                               const Clock& clock, const std::vector<TreeEntry>& tree,
                               const ProgressFn& onFile, const NoteFn& note) {
  const std::vector<std::string> storages = previousStorages(root, previous);
  const std::string kept = joinPath(root, kKeptStorageDir);
  const bool carriesKept = std::ranges::any_of(storages, [&](const std::string& storage) { return equalFold(storage, kept); });
  // With no version named at all (a whole removal ran), the new one is the only finished
  // version once it is marked, which recovery takes: the kept storage can go before the
  // pointer. Otherwise the pointer names a version without its files until it is rewritten.
  const bool nothingNamed = pointerLost(root, kActiveAppFile);
  const std::string directory = joinPath(
      root, "versions", "app-v" + std::string(kVersion) + "-" + formatTimestamp(clock.now()));
  // The figures cover the tree's files and the storage carried over, every piece of a large
  // one included, so the window keeps moving through the whole step.
  std::uint64_t total = static_cast<std::uint64_t>(std::ranges::count(tree, false, &TreeEntry::directory));
  for (const std::string& storage : storages) total += onFile ? countFiles(storage) : 0;
  std::uint64_t files = 0;
  const CopyAdvance advanced = [&](bool fileDone) {
    if (fileDone) ++files;
    // A file that appeared since the count must not take the figures past their total.
    if (onFile) onFile(files, std::max(files, total));
  };

  // A run in the same second as the one that finished this folder (most often the active
  // version) writes into it again: each file is replaced whole and its storage only gains
  // files, so it stays finished throughout; marked "started", a stop would leave the user's
  // version to be passed over.
  const bool finished = versionState(directory).mark == VersionMark::complete;
  // Only a folder this run made may be taken away again: one of the same second that is there
  // already may be the user's active version, whatever its state file says after a bad shutdown.
  const bool created = !exists(directory);
  if (auto made = createDirectories(directory); !made) return std::unexpected(made.error());
  // Before any file of the tree: a stop from here on leaves a folder that no later run takes
  // for a finished version, however complete its tree looks.
  if (!finished) {
    if (auto started = markVersionStarted(directory); !started) {
      if (created) (void)removeEntry(directory);
      return std::unexpected(started.error());
    }
  }
  // A failure from here on (a full disk) takes the folder this run made away again, so that it
  // holds no space that the next try needs; nothing names it.
  const auto failed = [&](const Error& error) -> Result<std::string> {
    if (created) discardStartedVersion(directory);
    return std::unexpected(error);
  };
  if (auto written = writeTree(tree, directory, advanced, [](std::string_view name) { return !isFinishingFile(name); });
      !written) {
    return failed(written.error());
  }
  crashPoint("tree-written", directory);

  // The new tree's own storage files win over the old ones, and the storage the user worked in
  // last over the other (carryLaterStorage). Every file is on the disk before the pointer
  // names the version that holds it.
  const std::string storage = joinPath(directory, "storage");
  for (size_t i = 0; i < storages.size(); ++i) {
    if (i == 0) {
      if (auto carried = copyTree(storages[0], storage, false, advanced); !carried) return failed(carried.error());
      continue;
    }
    auto carried = carryLaterStorage(storages[0], storages[i], storage, advanced);
    if (!carried) return failed(carried.error());
    if (note) {
      for (const std::string& line : *carried) note(line);
    }
  }
  if (!storages.empty()) crashPoint("storage-carried", directory);
  if (auto written = writeTree(tree, directory, advanced, &isFinishingFile); !written) {
    return failed(written.error());
  }
  crashPoint("entry-files-written", directory);
  if (auto complete = markVersionComplete(root, directory); !complete) {
    return failed(complete.error());
  }
  crashPoint("version-complete", directory);
  if (carriesKept && nothingNamed) putKeptStorageAside(root);
  if (auto pointed = writePointer(root, kActiveAppFile, directory); !pointed) {
    return std::unexpected(pointed.error());
  }
  if (carriesKept && !nothingNamed) putKeptStorageAside(root);
  // A storage put aside is in the version the pointer names, also one a stopped run left.
  const std::string aside = joinPath(root, kCarriedStorageDir);
  if (exists(aside) && removeTree(aside)) crashPoint("kept-storage-removed", aside);
  return directory;
}

}  // namespace qd::installer
