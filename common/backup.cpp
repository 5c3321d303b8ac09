#include "common/backup.h"

#include <algorithm>
#include <utility>

#include "common/crash_point.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/version.h"

namespace qd {
namespace {

struct Source {
  std::string folder;
  std::string_view prefix;
};

// Streams the file at `path` into the current entry, calling `advanced(false)` after each
// piece. The read error wins over the close error.
Status copyInto(ZipWriter& zip, const std::string& path, const BackupAdvance& advanced) {
  auto file = File::openRead(path);
  if (!file) return std::unexpected(file.error());
  const Status copied = readChunks(*file, [&](std::string_view bytes) -> Status {
    if (auto written = zip.write(bytes); !written) return written;
    advanced(false);
    return {};
  });
  const Status closed = file->close();
  return copied ? closed : copied;
}

// The files that the archive will hold, for its progress; a source that cannot be read
// counts as empty (the archive's own walk reports it).
std::uint64_t countFiles(const Source (&sources)[3]) {
  std::uint64_t files = 0;
  for (const Source& source : sources) {
    if (!exists(source.folder)) continue;
    (void)walkTree(source.folder, [&](const WalkEntry& entry) -> Status {
      if (entry.info.kind != EntryKind::directory) ++files;
      return {};
    });
  }
  return files;
}

// Writes the archive through "<archive>.part", which becomes the archive only when it is
// complete and holds at least one file; every failure before that removes it.
Result<std::string> writeArchive(std::string_view namePrefix, const Source (&sources)[3],
                                 const Clock& clock, const ProgressFn& onFile) {
  const std::string folder = joinPath(documentsRoot(), "Respaldos");
  if (auto made = createDirectories(folder); !made) return std::unexpected(made.error());
  const std::string archive =
      joinPath(folder, std::string(namePrefix) + formatTimestamp(clock.now()) + ".zip");
  const std::string part = archive + ".part";

  auto file = File::create(part);
  if (!file) return std::unexpected(file.error());
  const auto discard = [&](Error error) {
    (void)file->close();
    (void)removeEntry(part);
    return std::unexpected(std::move(error));
  };
  const std::uint64_t total = onFile ? countFiles(sources) : 0;
  std::uint64_t count = 0;
  // Every piece counts too, so that a large file does not leave the progress window
  // unattended (and Windows calling it hung) until it is done.
  const auto advanced = [&](bool fileDone) {
    if (fileDone) ++count;
    // A file that appeared since the count must not take the figures past their total.
    if (onFile) onFile(count, std::max(count, total));
  };
  {
    ZipWriter zip(*file);
    for (const Source& source : sources) {
      if (auto tree = backupTree(zip, source.folder, source.prefix, advanced); !tree) {
        (void)zip.finish();
        return discard(tree.error());
      }
    }
    if (auto finished = zip.finish(); !finished) return discard(finished.error());
  }
  // Whole on the disk before it takes its final name.
  if (auto flushed = file->flushAndClose(); !flushed) return discard(flushed.error());

  if (count == 0) {
    (void)removeEntry(part);
    return std::string();
  }
  crashPoint("archive-written", namePrefix);
  if (auto moved = moveReplace(part, archive); !moved) return std::unexpected(moved.error());
  crashPoint("archive-renamed", namePrefix);
  return archive;
}

}  // namespace

std::string backupProgressText(std::uint64_t done, std::uint64_t total) {
  return filesProgressText("Respaldando sus datos", done, total);
}

Status backupTree(ZipWriter& zip, std::string_view source, std::string_view prefix,
                  const BackupAdvance& advanced) {
  if (!exists(source)) return {};
  return walkTree(source, [&](const WalkEntry& entry) -> Status {
    if (entry.info.kind == EntryKind::directory) return {};
    // The walk has just read the file's metadata: no second query per file.
    ZipEntryHeader header = fileHeader(entry.info);
    header.name = joinPath(prefix, entry.relative);
    for (char& c : header.name) {
      if (c == '\\') c = '/';
    }
    if (auto entered = zip.addEntry(header); !entered) return entered;
    if (auto copied = copyInto(zip, entry.path, advanced); !copied) return copied;
    advanced(true);
    return {};
  });
}

Result<std::string> createBackup(std::string_view root, const Clock& clock,
                                 const ProgressFn& onFile) {
  const std::string data = joinPath(root, "data");
  if (!exists(data)) return std::string();  // a first installation: nothing to keep yet
  const Source sources[] = {{data, "data"},
                            {joinPath(root, "secure"), "secure"},
                            {joinPath(previousApp(root).dir, "storage"), "storage"}};
  return writeArchive("Instalador_Pre_v" + std::string(kVersion) + "_", sources, clock, onFile);
}

Result<std::string> createLegacyBackup(const Clock& clock, const ProgressFn& onFile) {
  if (!exists(kLegacyRoot)) return std::string();
  const std::string legacyApp = legacyActiveApp();
  const Source sources[] = {{joinPath(legacyApp, "data"), "data"},
                            {joinPath(kLegacyRoot, "secure"), "secure"},
                            {joinPath(legacyApp, "storage"), "storage"}};
  return writeArchive("Instalador_Pre_Migracion_", sources, clock, onFile);
}

}  // namespace qd
