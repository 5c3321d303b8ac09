/*
 * Copies a file or a whole tree, giving a destination name its new content only once that content
 * is complete. Bytes go to a temporary file, which is flushed, closed and then moved over the
 * destination. The callback gets false after each chunk and true after each file of a tree.
 */
#include "common/copy.h"

#include <string>

#include "common/crash_point.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/path.h"

namespace qd {
Status copyFile(std::string_view source, std::string_view destination, bool overwrite,
                const CopyAdvance& advanced) {
  // A destination that is already there counts as success, and the source is not even opened.
  if (!overwrite && exists(destination)) return {};
  if (auto made = createDirectories(parentDir(destination)); !made) return made;
  auto from = File::openRead(source);
  if (!from) return std::unexpected(from.error());
  const std::string temporary = temporarySibling(destination, ".new");
  auto to = File::create(temporary);
  if (!to) return std::unexpected(to.error());
  std::uint64_t written = 0;
  Status copied = readChunks(*from, [&](std::string_view bytes) -> Status {
    if (auto put = to->writeAt(written, bytes); !put) return put;
    written += bytes.size();
    if (advanced) advanced(false);
    return {};
  });
  if (copied) copied = to->flush();  // on the disk before its name is
  // Closed even after a failed copy, before the temporary is removed or moved; a failed close
  // fails the copy too.
  const Status closed = to->close();
  if (!copied || !closed) {
    (void)removeEntry(temporary);
    return copied ? closed : copied;  // the copy error wins
  }
  crashPoint("written", destination);
  // One move, as writeAtomic does: the destination is never missing.
  if (auto moved = moveReplace(temporary, destination); !moved) return moved;
  crashPoint("renamed", destination);
  return {};
}

Status copyTree(std::string_view source, std::string_view destination, bool overwrite,
                const CopyAdvance& advanced) {
  // A missing source is treated as an empty tree.
  if (!exists(source)) return {};
  return walkTree(source, [&](const WalkEntry& entry) -> Status {
    const std::string target = joinPath(destination, entry.relative);
    if (entry.info.kind == EntryKind::directory) return createDirectories(target);
    if (auto copied = copyFile(entry.path, target, overwrite, advanced); !copied) return copied;
    // Also reported for files that copyFile() skipped because they existed.
    if (advanced) advanced(true);
    return {};
  });
}

}  // namespace qd
