#include "common/files/copy.h"

#include <map>
#include <optional>
#include <string>

#include "common/files/crash_point.h"
#include "common/files/file.h"
#include "common/files/flush_queue.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/base/text.h"

namespace qd {
namespace {

// A copy written into a ".new" sibling of its destination, still open and not yet flushed.
struct Written {
  File file;
  std::string temporary;
};

// Tries this many names for one copy's temporary file before it gives up.
constexpr int kMaxTemporaryNames = 100;

// Creates the first of the destination's temporary names (temporaryAvoiding: none that the
// tree being written brings, `taken`) that nothing on the disk holds either. Always a new file,
// never one truncated: a name that is taken may be the user's own "X.new", and a copy that a
// stopped run left there cannot be told from it, so both stay as they are.
Result<File> createTemporary(std::string_view destination, const FoldedNames& taken) {
  std::optional<FoldedNames> alsoTaken;  // a copy of `taken` only once a name is found taken
  for (int tried = 1;; ++tried) {
    const std::string temporary = temporaryAvoiding(destination, alsoTaken ? *alsoTaken : taken);
    auto file = File::createHeld(temporary);
    if (file || !isAlreadyThere(file.error()) || tried == kMaxTemporaryNames) return file;
    if (!alsoTaken) alsoTaken = taken;
    alsoTaken->insert(lowerCase(std::string_view(temporary).substr(temporary.find_last_of('\\') + 1)));
  }
}

Result<Written> writeCopy(std::string_view source, std::string_view destination, const FoldedNames& taken,
                          const CopyAdvance& advanced) {
  if (auto made = createDirectories(parentDir(destination)); !made) return std::unexpected(made.error());
  auto from = File::openRead(source);
  if (!from) return std::unexpected(from.error());
  auto to = createTemporary(destination, taken);
  if (!to) return std::unexpected(to.error());
  std::string temporary = to->path();
  std::uint64_t written = 0;
  Status copied = readChunks(*from, [&](std::string_view bytes) -> Status {
    if (auto put = to->writeAt(written, bytes); !put) return put;
    written += bytes.size();
    if (advanced) advanced(false);
    return {};
  });
  if (!copied) {
    (void)to->close();
    (void)removeEntry(temporary);
    return std::unexpected(copied.error());
  }
  return Written{std::move(*to), std::move(temporary)};
}

// Once the copy is on the disk (`flushed`), it takes its name in one move, as writeAtomic
// does: the destination is never missing. A copy that did not reach the disk goes.
Status putInPlace(const Status& flushed, const std::string& temporary,
                  const std::string& destination) {
  if (!flushed) {
    (void)removeEntry(temporary);
    return flushed;
  }
  crashPoint("written", destination);
  if (auto moved = moveReplace(temporary, destination); !moved) return moved;
  crashPoint("renamed", destination);
  return {};
}

// "." for an entry directly below the walk's root, else the folder part of its relative path.
std::string folderOf(std::string_view relative) {
  const size_t slash = relative.find_last_of('\\');
  return slash == std::string_view::npos ? "." : std::string(relative.substr(0, slash));
}

}  // namespace

Status copyFile(std::string_view source, std::string_view destination, bool overwrite,
                const CopyAdvance& advanced) {
  if (!overwrite && exists(destination)) return {};
  auto written = writeCopy(source, destination, {}, advanced);
  if (!written) return std::unexpected(written.error());
  // On the disk before its name is.
  return putInPlace(written->file.flushAndClose(), written->temporary, std::string(destination));
}

Status copyTree(std::string_view source, std::string_view destination, bool overwrite,
                const CopyAdvance& advanced) {
  if (!exists(source)) return {};
  // Each copy is flushed and moved into place on the queue's threads while the next ones are
  // written.
  FlushQueue flushes;
  // The source's names per folder: no copy's temporary file may take one of them.
  std::map<std::string, FoldedNames> folders;  // by relative path
  const Status walked = walkTree(source, [&](const WalkEntry& entry) -> Status {
    const std::string target = joinPath(destination, entry.relative);
    if (entry.info.kind == EntryKind::directory) {
      FoldedNames& names = folders[entry.relative];
      for (const std::string& name : entry.names) names.insert(lowerCase(name));
      return createDirectories(target);
    }
    if (overwrite || !exists(target)) {
      auto written = writeCopy(entry.path, target, folders[folderOf(entry.relative)], advanced);
      if (!written) return std::unexpected(written.error());
      auto place = [temporary = std::move(written->temporary), target](const Status& flushed) {
        return putInPlace(flushed, temporary, target);
      };
      if (auto queued = flushes.add(std::move(written->file), place); !queued) return queued;
    }
    if (advanced) advanced(true);
    return {};
  });
  const Status placed = flushes.finish();
  return walked ? placed : walked;  // the walk's or copy's own error wins
}

}  // namespace qd
