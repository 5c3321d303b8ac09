#include "common/install/backup.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "common/files/crash_point.h"
#include "common/files/file.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/base/text.h"
#include "common/base/version.h"

namespace qd {
namespace {

struct Source {
  std::string folder;
  std::string prefix;
};

constexpr std::string_view kPartSuffix = ".zip.part";
constexpr std::string_view kLegacyPrefix = "Instalador_Pre_Migracion_";
constexpr std::string_view kPrefixStart = "Instalador_Pre_v";
// The most archives of one kind in one second: "-999" is the last number.
constexpr int kMaxSameSecond = 999;

// The time stamp of an archive being written under a name that a run of ours gives it
// ("Instalador_Pre_v<version>_<stamp>.zip.part", of any version, or the legacy one's), or
// nothing: a name of the user's, however alike, is never taken for ours.
std::string_view stampOfOurPart(std::string_view name) {
  if (!name.ends_with(kPartSuffix)) return {};
  name.remove_suffix(kPartSuffix.size());
  // A later archive of the same second carries "-2", "-3"… after its time stamp.
  if (const size_t dash = name.rfind('-'); dash != std::string_view::npos) {
    const std::string_view number = name.substr(dash + 1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!number.empty() && number.size() <= 3 && std::ranges::all_of(number, digit) &&
        dash >= 15 && isTimestamp(name.substr(dash - 15, 15))) {
      name = name.substr(0, dash);
    }
  }
  if (name.size() < 15 || !isTimestamp(name.substr(name.size() - 15))) return {};
  const std::string_view stamp = name.substr(name.size() - 15);
  name.remove_suffix(15);
  if (name == kLegacyPrefix) return stamp;
  if (!name.starts_with(kPrefixStart) || !name.ends_with('_')) return {};
  const std::string_view version =
      name.substr(kPrefixStart.size(), name.size() - kPrefixStart.size() - 1);
  const auto versionCharacter = [](char c) { return c == '.' || (c >= '0' && c <= '9'); };
  if (version.empty() || !std::ranges::all_of(version, versionCharacter)) return {};
  return stamp;
}

// Removes the ".part" files that stopped runs of ours left behind, whatever their stamp (the
// clock may have been set back since): each is a whole copy of the user's data, and the next
// archive of the documents would hold it. One that another run is writing right now stays:
// its writer holds it open, until after its rename, without letting anyone delete it, so the
// removal fails, and that failure is ignored.
void removeStaleParts(const std::string& folder) {
  auto names = matchingFiles(folder, "Instalador_Pre_*" + std::string(kPartSuffix));
  if (!names) return;
  for (const std::string& name : *names) {
    if (stampOfOurPart(name).empty()) continue;
    if (removeEntry(joinPath(folder, name))) crashPoint("stale-part-removed", name);
  }
}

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
std::uint64_t countFiles(std::span<const Source> sources) {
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
Result<std::string> writeArchive(std::string_view namePrefix, std::span<const Source> sources,
                                 const Clock& clock, const ProgressFn& onFile) {
  const std::string folder = joinPath(documentsRoot(), "Respaldos");
  if (auto made = createDirectories(folder); !made) return std::unexpected(made.error());
  const std::string stamp = formatTimestamp(clock.now());
  removeStaleParts(folder);
  // No archive ever replaces another: a name of the same second (two quick runs, a clock set
  // back) that is taken, as an archive or as a part being written, gives the next number.
  std::string archive, part;
  Result<File> file = fail("");
  for (int n = 1;; ++n) {
    const std::string suffix = n == 1 ? std::string() : format("-%d", n);
    archive = joinPath(folder, std::string(namePrefix) + stamp + suffix + ".zip");
    part = archive + ".part";
    if (exists(archive)) continue;
    file = File::createHeld(part);
    if (file || !isAlreadyThere(file.error()) || n >= kMaxSameSecond) break;
  }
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
  if (count == 0) {
    (void)file->close();
    (void)removeEntry(part);
    return std::string();
  }
  // Whole on the disk before it takes its final name.
  if (auto flushed = file->flush(); !flushed) return discard(flushed.error());
  crashPoint("archive-written", namePrefix);
  // Renamed while still held: between the end of the writing and the final name no other
  // run can take the part for a stale one and delete it. The move replaces nothing; when it
  // fails, the part stays whole beside the archive that took the name.
  const Status moved = file->renameNoReplace(archive);
  const Status closed = file->close();
  if (!moved) return std::unexpected(moved.error());
  if (!closed) return std::unexpected(closed.error());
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
    crashPoint("archived", header.name);  // the part half written
    return {};
  });
}

Result<std::string> createBackup(std::string_view root, const PreviousApp& previous,
                                 const Clock& clock, const ProgressFn& onFile) {
  const std::string data = joinPath(root, "data");
  if (!exists(data)) return std::string();  // a first installation: nothing to keep yet
  std::vector<Source> sources = {{data, "data"}, {joinPath(root, "secure"), "secure"}};
  // The storage that the run carries first, and the other one it carries too, as the final
  // archive names it.
  const std::vector<std::string> storages = previousStorages(root, previous);
  for (size_t i = 0; i < storages.size(); ++i) sources.push_back({storages[i], i == 0 ? "storage" : "storage-anterior"});
  return writeArchive(std::string(kPrefixStart) + std::string(kVersion) + "_", sources, clock, onFile);
}

Result<std::string> createLegacyBackup(const Clock& clock, const ProgressFn& onFile) {
  if (!exists(kLegacyRoot)) return std::string();
  const std::string legacyApp = legacyActiveApp();
  const Source sources[] = {{joinPath(legacyApp, "data"), "data"},
                            {joinPath(kLegacyRoot, "secure"), "secure"},
                            {joinPath(legacyApp, "storage"), "storage"}};
  return writeArchive(kLegacyPrefix, sources, clock, onFile);
}

Result<std::string> createFinalBackup(std::string_view root, const Clock& clock,
                                      const ProgressFn& onFile) {
  const std::string storage = previousStorage(root, previousApp(root));
  std::vector<Source> sources = {{joinPath(root, "data"), "data"},
                                 {joinPath(root, "secure"), "secure"},
                                 {storage, "storage"}};
  const std::string versions = joinPath(root, "versions");
  auto names = matchingDirectories(versions, "*");
  if (!names && !isNotExist(names.error())) return std::unexpected(names.error());
  for (const std::string& name : names.value_or(std::vector<std::string>{})) {
    const std::string other = joinPath(versions, name, "storage");
    if (equalFold(other, storage)) continue;
    sources.push_back({other, joinPath("versions", name, "storage")});
  }
  // A storage kept by an earlier removal that a newer one has outdated goes too, and is kept
  // here first.
  if (const std::string kept = joinPath(root, kKeptStorageDir); !equalFold(kept, storage)) {
    sources.push_back({kept, "storage-anterior"});
  }
  return writeArchive(std::string(kPrefixStart) + std::string(kVersion) + "_", sources, clock, onFile);
}

}  // namespace qd
