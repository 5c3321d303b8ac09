// createBackup, timed from inside the process, then where its time goes: each kind of work
// it does replayed alone over the same files (the walk with every file's metadata, opening
// and closing, reading, compressing on one thread and on the workers, writing an archive's
// worth of bytes). createBackup walks twice: once to count the files for its progress.
// bench/backup.sh runs it under Wine on a generated data set and compares it with Info-ZIP's
// zip.
// Usage: backup_bench.exe ROOT PROFILE [breakdown]   (ROOT holds data\, secure\ ...; PROFILE
// receives Documents\Quilvera Do\Respaldos). Prints the archive's path and the seconds it
// took, then the seconds of a first run without flushing (its archive removed): the cost of
// flushing; then, when asked, the breakdown.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "common/install/backup.h"
#include "common/base/clock.h"
#include "common/files/file.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/zip/parallel_deflate.h"
#include "common/base/path.h"
#include "common/desktop/progress.h"
#include "common/base/text.h"
#include "common/zip/zip_writer.h"

namespace {

using bench::Clock;
using bench::fatal;
using bench::since;

// The files createBackup archives, in its order.
std::vector<std::string> filesOf(const std::string& root) {
  std::vector<std::string> files;
  for (const std::string& folder : {qd::joinPath(root, "data"), qd::joinPath(root, "secure"),
                                    qd::joinPath(qd::activeApp(root), "storage")}) {
    if (!qd::exists(folder)) continue;
    auto walked = qd::walkTree(folder, [&](const qd::WalkEntry& entry) -> qd::Status {
      if (entry.info.kind != qd::EntryKind::directory) files.push_back(entry.path);
      return {};
    });
    if (!walked) fatal(walked.error());
  }
  return files;
}

// Reads and compresses every file as the archive's entries are, nothing written; returns the
// seconds it took and the compressed bytes.
std::pair<double, std::uint64_t> compressAll(const std::vector<std::string>& files,
                                             unsigned workers) {
  std::uint64_t out = 0;
  qd::ParallelDeflate deflate(workers, [&](std::string_view piece) -> qd::Status {
    out += piece.size();
    return {};
  });
  const auto start = Clock::now();
  for (const std::string& path : files) {
    auto file = qd::File::openRead(path);
    if (!file) fatal(file.error());
    auto read = qd::readChunks(*file, [&](std::string_view bytes) { return deflate.write(bytes); });
    if (!read) fatal(read.error());
    if (auto ended = deflate.endStream(); !ended) fatal(ended.error());
  }
  if (auto flushed = deflate.flush(); !flushed) fatal(flushed.error());
  return {since(start), out};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && !(argc == 4 && std::wstring(argv[3]) == L"breakdown")) {
    std::fprintf(stderr, "uso: backup_bench RAIZ PERFIL [breakdown]\n");
    return 2;
  }
  SetEnvironmentVariableW(L"USERPROFILE", argv[2]);
  const std::string root = qd::toUtf8(argv[1]);
  qd::SystemClock clock;
  double took[2] = {};
  qd::Result<std::string> archive;
  for (const bool durable : {false, true}) {
    qd::setDurableWrites(durable);
    const auto start = Clock::now();
    // With a progress callback, as the installer calls it: the files are counted first.
    archive = qd::createBackup(root, qd::previousApp(root), clock, [](std::uint64_t, std::uint64_t) {});
    took[durable] = since(start);
    if (!archive) fatal(archive.error());
    if (!durable) (void)qd::removeEntry(*archive);
  }
  const double tookDurable = took[1];
  std::printf("%s\n%.3f\n%.3f\n", archive->c_str(), took[1], took[0]);
  if (argc == 3) return 0;
  auto archiveInfo = qd::statPath(*archive);
  if (!archiveInfo) fatal(archiveInfo.error());

  // The replays, each alone; the files are in the system's cache by now, as they were for
  // most of createBackup's own run.
  auto at = Clock::now();
  const std::vector<std::string> files = filesOf(root);
  const double walking = since(at);

  at = Clock::now();
  for (const std::string& path : files) {
    auto file = qd::File::openRead(path);
    if (!file) fatal(file.error());
    if (auto closed = file->close(); !closed) fatal(closed.error());
  }
  const double opening = since(at);

  std::uint64_t bytes = 0;
  at = Clock::now();
  for (const std::string& path : files) {
    auto file = qd::File::openRead(path);
    if (!file) fatal(file.error());
    auto read = qd::readChunks(*file, [&](std::string_view piece) -> qd::Status {
      bytes += piece.size();
      return {};
    });
    if (!read) fatal(read.error());
  }
  const double reading = since(at) - opening;

  const auto [oneThread, packed] = compressAll(files, 0);
  const unsigned workers = qd::ParallelDeflate::defaultWorkers();
  const auto [onWorkers, packedToo] = compressAll(files, workers);

  const std::string scratch = *archive + ".escritura";
  at = Clock::now();
  {
    auto out = qd::File::create(scratch);
    if (!out) fatal(out.error());
    const std::string block(1 << 20, 'x');
    for (std::uint64_t written = 0; written < archiveInfo->size; written += block.size()) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), archiveInfo->size - written));
      if (auto put = out->writeAt(written, {block.data(), n}); !put) fatal(put.error());
    }
    if (auto closed = out->close(); !closed) fatal(closed.error());
  }
  const double writing = since(at);
  (void)qd::removeEntry(scratch);

  const double mb = static_cast<double>(bytes) / (1 << 20);
  const double perFile = 1000.0 * (walking + opening) / static_cast<double>(files.size());
  std::printf("breakdown, each kind of work replayed alone in this process:\n");
  std::printf("  walking the folders (%zu files):      %7.3f s\n", files.size(), walking);
  std::printf("  opening and closing each file:        %7.3f s\n", opening);
  std::printf("    per-file cost (walk with metadata, open, close): %.3f ms per file\n", perFile);
  std::printf("  reading %.1f MB:                    %7.3f s\n", mb, reading);
  std::printf("  opening, reading and compressing, all on one thread: %7.3f s (%s bytes out)\n",
              oneThread, qd::groupThousands(packed).c_str());
  std::printf("    of which compressing alone:         %7.3f s (%.1f MB/s)\n",
              oneThread - opening - reading, mb / (oneThread - opening - reading));
  std::printf("  the same with %u worker threads compressing: %7.3f s\n", workers, onWorkers);
  std::printf("  writing %.1f MB (the archive's size):   %7.3f s\n",
              static_cast<double>(archiveInfo->size) / (1 << 20), writing);
  std::printf("  sum of the parts (walk, then open, read and compress on the workers, then write):"
              " %.3f s; createBackup took %.3f s\n",
              walking + onWorkers + writing, tookDurable);
  std::printf("memory bound: %.1f MiB (the writer's buffer and compression queue) + 1 MiB (the"
              " read buffer) + the list of entries for the central directory\n",
              static_cast<double>(qd::ZipWriter::kMemoryBound) / (1 << 20));
  (void)packedToo;
  return 0;
}
