#include "installer/space_check.h"

#include <vector>

#include "common/base/path.h"
#include "common/base/text.h"
#include "installer/app_tree.h"
#include "installer/embedded.h"
#include "installer/runtime/ensure_runtime.h"

namespace qd::installer {
namespace {

// The official PHP archive (about 32 MB) and what it unpacks to (about 110 MB), side by side
// while it is unpacked, rounded up.
constexpr std::uint64_t kRuntimeBytes = 160ull << 20;
// What the sizes of files leave out: folders, the file system's own records, the log, the
// state and pointer files.
constexpr std::uint64_t kMargin = 16ull << 20;

std::uint64_t treeBytes(std::string_view folder) {
  std::uint64_t bytes = 0;
  if (!exists(folder)) return 0;
  // A file that cannot be reached is not counted: the copy or the archive will report it.
  (void)walkTree(folder, [&](const WalkEntry& entry) -> Status {
    if (entry.info.kind == EntryKind::file) bytes += entry.info.size;
    return {};
  });
  return bytes;
}

}  // namespace

SpaceNeeds spaceNeeds(std::string_view root, const PreviousApp& previous, bool migration) {
  std::uint64_t storages = 0;
  for (const std::string& storage : previousStorages(root, previous)) storages += treeBytes(storage);
  SpaceNeeds needs;
  if (exists(joinPath(root, "data"))) {
    needs.archives = treeBytes(joinPath(root, "data")) + treeBytes(joinPath(root, "secure")) + storages;
  }
  std::uint64_t programs = embedded::launcherImage().size() + embedded::removalImage().size();
  for (const TreeEntry& entry : appTree()) programs += entry.bytes.size();
  needs.install = programs + storages + (runtimesOnDisk(root).empty() ? kRuntimeBytes : 0) + kMargin;
  if (migration) {
    const std::string legacyApp = legacyActiveApp();
    const std::uint64_t data = treeBytes(joinPath(legacyApp, "data"));
    const std::uint64_t secure = treeBytes(joinPath(kLegacyRoot, "secure"));
    needs.archives += data + secure + treeBytes(joinPath(legacyApp, "storage"));  // the legacy archive
    // What the migration copies in: each folder only where the user has none yet (the new
    // version always brings a storage of its own, so the legacy one is archived, never copied).
    if (!exists(joinPath(root, "data"))) needs.install += data;
    if (!exists(joinPath(root, "secure"))) needs.install += secure;
  }
  return needs;
}

Status checkSpace(std::string_view root, std::string_view documents, const SpaceNeeds& needs,
                  const VolumeSpaceFn& space) {
  auto installVolume = space(root);
  auto archiveVolume = space(documents);
  struct Need {
    const Result<VolumeSpace>& volume;
    std::uint64_t bytes;
  };
  std::vector<Need> checks;
  if (installVolume && archiveVolume && equalFold(installVolume->volume, archiveVolume->volume)) {
    checks.push_back({installVolume, needs.install + needs.archives});
  } else {
    checks.push_back({installVolume, needs.install});
    checks.push_back({archiveVolume, needs.archives});
  }
  for (const Need& need : checks) {
    if (!need.volume || need.volume->available >= need.bytes) continue;
    return fail(format("se necesitan %s MB libres en %s y hay %d MB", megabytesRoundedUp(need.bytes),
                       need.volume->volume, need.volume->available >> 20));
  }
  return {};
}

}  // namespace qd::installer
