// extractZip timed inside the process, then where its time goes: each kind of its work
// replayed alone on the same archive (reading the central directory; reading and inflating
// every entry; creating every file, empty; writing all the bytes into one file).
//   extract_bench ARCHIVE DEST
// bench/zip_bench.sh runs it under Wine beside its comparison with unzip.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "common/files/file.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/base/text.h"
#include "common/zip/zip_reader.h"
#include "installer/runtime/extract.h"

namespace {

using bench::Clock;
using bench::fatal;
using bench::since;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extract_bench ARCHIVE DEST\n");
    return 2;
  }
  const std::string archive = qd::toUtf8(argv[1]), dest = qd::toUtf8(argv[2]);
  auto start = Clock::now();
  if (auto extracted = qd::extractZip(archive, dest); !extracted) fatal(extracted.error());
  const double took = since(start);
  // The same without writing each file through to the disk (which a runtime needs before a
  // pointer names it): what flushing costs.
  const std::string unflushedDest = dest + ".sin-vaciar";
  qd::setDurableWrites(false);
  start = Clock::now();
  if (auto extracted = qd::extractZip(archive, unflushedDest); !extracted) fatal(extracted.error());
  const double unflushed = since(start);
  qd::setDurableWrites(true);
  (void)qd::removeTree(unflushedDest);

  start = Clock::now();
  auto zip = qd::ZipReader::open(archive);
  if (!zip) fatal(zip.error());
  const double directory = since(start);

  std::vector<char> buffer(1 << 20);
  std::uint64_t bytes = 0, files = 0;
  start = Clock::now();
  for (const qd::ZipEntry& entry : zip->entries()) {
    if (entry.isDirectory()) continue;
    ++files;
    auto in = zip->openEntry(entry);
    if (!in) fatal(in.error());
    for (;;) {
      auto got = in->read(buffer);
      if (!got) fatal(got.error());
      if (*got == 0) break;
      bytes += *got;
    }
  }
  const double inflating = since(start);

  const std::string scratch = dest + ".vacios";
  if (auto made = qd::createDirectories(scratch); !made) fatal(made.error());
  start = Clock::now();
  for (std::uint64_t i = 0; i < files; ++i) {
    auto out = qd::File::create(qd::joinPath(scratch, std::to_string(i)));
    if (!out) fatal(out.error());
    if (auto closed = out->close(); !closed) fatal(closed.error());
  }
  const double creating = since(start);

  start = Clock::now();
  {
    auto out = qd::File::create(qd::joinPath(scratch, "todo"));
    if (!out) fatal(out.error());
    for (std::uint64_t at = 0; at < bytes; at += buffer.size()) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - at));
      if (auto put = out->writeAt(at, {buffer.data(), n}); !put) fatal(put.error());
    }
    if (auto closed = out->close(); !closed) fatal(closed.error());
  }
  const double writing = since(start);
  (void)qd::removeTree(scratch);

  const double mb = static_cast<double>(bytes) / (1 << 20);
  std::printf("extractZip: %.3f s inside the process; %.3f s without flushing each file\n", took,
              unflushed);
  std::printf("breakdown, each kind of work replayed alone in this process:\n");
  std::printf("  reading the central directory:        %7.3f s\n", directory);
  std::printf("  reading and inflating %.1f MB on one thread: %7.3f s (extractZip has %zu)\n",
              mb, inflating, qd::kExtractReaders);
  std::printf("  creating %llu files, empty:            %7.3f s (%.3f ms per file)\n",
              static_cast<unsigned long long>(files), creating,
              1000.0 * creating / static_cast<double>(files));
  std::printf("  writing %.1f MB into one file:       %7.3f s\n", mb, writing);
  std::printf("  sum of the parts: %.3f s\n", directory + inflating + creating + writing);
  std::printf("memory bound: %.1f MiB of pieces read ahead + each reader's ZIP input buffer and"
              " zlib window\n",
              static_cast<double>(qd::kExtractMemoryBound) / (1 << 20));
  return 0;
}
