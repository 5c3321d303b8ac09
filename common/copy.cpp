#include "common/copy.h"

#include <memory>
#include <string>

#include "common/file.h"
#include "common/fs.h"
#include "common/path.h"

namespace qd {
namespace {

// Streams everything from `from` into `to`; the error names the file that failed.
Status copyBytes(const File& from, File& to) {
  constexpr size_t kChunk = 1 << 20;
  const auto buffer = std::make_unique<char[]>(kChunk);
  for (std::uint64_t at = 0;;) {
    auto got = from.readAt(at, {buffer.get(), kChunk});
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    if (auto written = to.writeAt(at, {buffer.get(), *got}); !written) return written;
    at += *got;
  }
}

}  // namespace

Status copyFile(std::string_view source, std::string_view destination, bool overwrite) {
  if (!overwrite && exists(destination)) return {};
  if (auto made = createDirectories(parentDir(destination)); !made) return made;
  auto from = File::openRead(source);
  if (!from) return std::unexpected(from.error());
  const std::string temporary = std::string(destination) + ".new";
  auto to = File::create(temporary);
  if (!to) return std::unexpected(to.error());
  const Status copied = copyBytes(*from, *to);
  const Status closed = to->close();
  if (!copied || !closed) {
    (void)removeEntry(temporary);
    return copied ? closed : copied;  // the copy error wins
  }
  (void)removeEntry(destination);  // there may be nothing to remove
  return moveReplace(temporary, destination);
}

Status copyTree(std::string_view source, std::string_view destination, bool overwrite) {
  if (!exists(source)) return {};
  return walkTree(source, [&](const WalkEntry& entry) -> Status {
    const std::string target = joinPath(destination, entry.relative);
    if (entry.info.kind == EntryKind::directory) return createDirectories(target);
    return copyFile(entry.path, target, overwrite);
  });
}

}  // namespace qd
