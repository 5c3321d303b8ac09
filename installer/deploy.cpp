#include "installer/deploy.h"

#include <algorithm>

#include "common/copy.h"
#include "common/crash_point.h"
#include "common/fs.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/version.h"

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

Status writeTree(const std::vector<TreeEntry>& tree, std::string_view directory,
                 const ProgressFn& onFile) {
  const auto files = static_cast<std::uint64_t>(
      std::ranges::count(tree, false, &TreeEntry::directory));
  std::uint64_t written = 0;
  for (const TreeEntry& entry : tree) {
    const std::string relative = belowTop(entry.name);
    if (relative.empty()) continue;  // the top itself is the version directory
    const std::string target = joinPath(directory, relative);
    const Status stored =
        entry.directory ? createDirectories(target) : writeAtomic(target, entry.bytes);
    if (!stored) return stored;
    if (!entry.directory && onFile) onFile(++written, files);
  }
  return {};
}

}  // namespace

Result<std::string> installApp(std::string_view root, const Clock& clock,
                               const std::vector<TreeEntry>& tree, const ProgressFn& onFile) {
  // Found before the new version exists, which would otherwise be the newest complete one
  // when the pointer is lost.
  const std::string previousStorage = joinPath(previousApp(root).dir, "storage");
  const std::string directory = joinPath(
      root, "versions", "app-v" + std::string(kVersion) + "-" + formatTimestamp(clock.now()));
  if (auto made = createDirectories(directory); !made) return std::unexpected(made.error());
  if (auto written = writeTree(tree, directory, onFile); !written) return std::unexpected(written.error());
  crashPoint("tree-written", directory);

  // The new tree's own storage files win over the old ones (overwrite off). Every file is on
  // the disk before the pointer names the version that holds it.
  if (exists(previousStorage)) {
    if (auto carried = copyTree(previousStorage, joinPath(directory, "storage"), false); !carried) {
      return std::unexpected(carried.error());
    }
    crashPoint("storage-carried", directory);
  }
  if (auto pointed = writePointer(root, kActiveAppFile, directory); !pointed) {
    return std::unexpected(pointed.error());
  }
  return directory;
}

}  // namespace qd::installer
