// Writes our sample archives for outside readers to check, and extracts outside archives
// with our reader, so a shell script can compare both ways with Info-ZIP and 7-Zip.
//
//   zip_tool write DIR [large]     sample archives into DIR; "large" adds a real 4 GiB entry
//   zip_tool extract ARCHIVE DEST  extractZip
//   zip_tool test ARCHIVE          reads every entry to its end, checking it
//   zip_tool pack ARCHIVE DIR [WORKERS]  every file below DIR, for the writer's benchmark
//   zip_tool backup PROFILE        the installer's backup of PROFILE\QuilveraDo, with PROFILE
//                                  as USERPROFILE; prints the archive's path
//   zip_tool help                  does nothing (Wine's start-up cost, for the benchmark)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/install/backup.h"
#include "common/files/file.h"
#include "common/base/path.h"
#include "common/base/text.h"
#include "common/zip/zip_reader.h"
#include "common/zip/zip_writer.h"
#include "installer/runtime/extract.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/scratch.h"
#include "tests/support/zip_samples.h"

namespace qd {
namespace {

// One entry of 4 GiB + 1 MiB of zeros, then a small one: real ZIP64 sizes in both headers.
Status writeLarge(const std::string& path) {
  auto file = File::create(path);
  if (!file) return std::unexpected(file.error());
  ZipWriter zip(*file);
  const std::string zeros(1 << 20, '\0');
  const std::uint64_t pieces = 4 * 1024 + 1;
  auto added = zip.addEntry(
      {.name = "ceros.bin", .size = pieces * zeros.size(), .modified = test::kSampleModified});
  for (std::uint64_t i = 0; added && i < pieces; ++i) added = zip.write(zeros);
  if (added) {
    added = zip.addEntry({.name = "después.txt", .size = 2, .modified = test::kSampleModified});
  }
  if (added) added = zip.write("ok");
  if (auto finished = zip.finish(); !finished) return finished;
  if (!added) return added;
  return file->close();
}

Status writeSamples(const std::string& dir, bool large) {
  std::vector<test::ZipContent> many;
  for (int i = 0; i < 70000; ++i) many.push_back({format("n/%d.txt", i), std::to_string(i % 7)});
  const std::vector<std::pair<const char*, Status>> written = {
      {"sample.zip", test::writeZip(joinPath(dir, "sample.zip"), test::sampleContents())},
      {"empty.zip", test::writeZip(joinPath(dir, "empty.zip"), {})},
      {"zip64-forms.zip", test::writeZip(joinPath(dir, "zip64-forms.zip"), test::sampleContents(),
                                         {.mark32 = 4000, .mark16 = 3})},
      {"many.zip", test::writeZip(joinPath(dir, "many.zip"), many)},
  };
  for (const auto& [name, status] : written) {
    if (!status) return status;
  }
  return large ? writeLarge(joinPath(dir, "large.zip")) : Status{};
}

Status testArchive(const std::string& path) {
  auto zip = ZipReader::open(path);
  if (!zip) return std::unexpected(zip.error());
  std::vector<char> buffer(1 << 20);
  for (const ZipEntry& entry : zip->entries()) {
    auto in = zip->openEntry(entry);
    if (!in) return std::unexpected(in.error());
    for (;;) {
      auto got = in->read(buffer);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
    }
  }
  return {};
}

// Adds one file, streamed in pieces as a backup would.
Status addFile(ZipWriter& zip, const std::string& path, std::string name,
               std::vector<char>& buffer) {
  auto header = fileHeader(path);
  if (!header) return std::unexpected(header.error());
  header->name = std::move(name);
  if (auto added = zip.addEntry(*header); !added) return added;
  auto in = File::openRead(path);
  if (!in) return std::unexpected(in.error());
  for (std::uint64_t offset = 0;;) {
    auto got = in->readAt(offset, buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    if (auto written = zip.write({buffer.data(), *got}); !written) return written;
    offset += *got;
  }
}

Status pack(const std::string& archive, const std::string& dir, unsigned workers) {
  namespace fs = std::filesystem;
  auto file = File::create(archive);
  if (!file) return std::unexpected(file.error());
  ZipWriter zip(*file, {}, workers);
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(toWide(dir)))) {
    if (!entry.is_regular_file()) continue;
    std::string name = toUtf8(entry.path().lexically_relative(toWide(dir)).generic_wstring());
    if (auto added = addFile(zip, toUtf8(entry.path().wstring()), name, buffer); !added) {
      return added;
    }
  }
  if (auto finished = zip.finish(); !finished) return finished;
  return file->close();
}

Status backUp(const std::string& profile) {
  test::ScopedEnv home("USERPROFILE", profile);
  auto archive = createBackup(joinPath(profile, "QuilveraDo"), previousApp(joinPath(profile, "QuilveraDo")), test::FixedClock());
  if (!archive) return std::unexpected(archive.error());
  std::printf("%s\n", archive->c_str());
  return {};
}

int run(const std::vector<std::string>& args) {
  Status status;
  if (args.size() >= 2 && args[0] == "write") {
    status = writeSamples(args[1], args.size() == 3 && args[2] == "large");
  } else if (args.size() == 3 && args[0] == "extract") {
    status = extractZip(args[1], args[2]);
  } else if ((args.size() == 3 || args.size() == 4) && args[0] == "pack") {
    status = pack(args[1], args[2],
                  args.size() == 4 ? std::stoul(args[3]) : ParallelDeflate::defaultWorkers());
  } else if (args.size() == 2 && args[0] == "test") {
    status = testArchive(args[1]);
  } else if (args.size() == 2 && args[0] == "backup") {
    status = backUp(args[1]);
  } else if (args.size() == 1 && args[0] == "help") {
    std::puts(
        "zip_tool write DIR [large] | extract ARCHIVE DEST | test ARCHIVE | pack ARCHIVE DIR "
        "[WORKERS] | backup PROFILE | help");
    return 0;
  } else {
    std::fputs(
        "zip_tool write DIR [large] | extract ARCHIVE DEST | test ARCHIVE | pack ARCHIVE DIR "
        "[WORKERS] | backup PROFILE | help\n",
        stderr);
    return 2;
  }
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().text.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace qd

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(qd::toUtf8(argv[i]));
  return qd::run(args);
}
