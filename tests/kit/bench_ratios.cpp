/*
 * Times the kit's own programs on the machine at hand and prints the figures to stdout. The entry
 * point runs the launcher benchmark to its end, then the ZIP comparison, then the system figures,
 * one after another so that they do not compete for the machine. The ZIP part builds a tree in the
 * temp folder, has both tools pack and extract it in alternation, and compares medians. Failures
 * become printed messages, since nothing is returned to the caller.
 */
#include "tests/kit/bench_ratios.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/process/process.h"
#include "common/base/text.h"
#include "tests/kit/system_figures.h"

namespace qd::kit {
namespace {

// Odd, so the median is a measured run: 7 / 2 = 3, the fourth of the sorted times.
constexpr int kRounds = 7;

// Runs a program with its output discarded; the wall time in seconds, or a negative value
// when it could not run or failed.
double timed(const std::string& program, const std::vector<std::string>& arguments) {
  // A named, writable buffer, because CreateProcessW may modify the command line it is given.
  std::wstring line = toWide(commandLine(program, arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Started before CreateProcessW, so the cost of creating the process counts too.
  const auto start = std::chrono::steady_clock::now();
  if (!CreateProcessW(toWide(program).c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  const auto end = std::chrono::steady_clock::now();
  // Starts as a failure, so an exit code that cannot be read gives -1 rather than a time.
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return status == 0 ? std::chrono::duration<double>(end - start).count() : -1;
}

// Sorts its own copy, leaving the caller's order alone. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// 200 files in 10 folders, text that compresses well and random bytes that do not: the tree of
// the ZIP benchmark on Linux.
Status writeTree(const std::string& root) {
  // The fixed seed gives the same bytes on each run, so sizes and times can be compared between
  // runs.
  std::mt19937 random(20260);
  for (int i = 0; i < 200; ++i) {
    const std::string dir = joinPath(root, "carpeta" + std::to_string(i % 10));
    if (auto made = createDirectories(dir); !made) return made;
    std::string content;
    if (i % 2 == 0) {
      content.resize(250000);
      for (char& byte : content) byte = static_cast<char>(random());
    } else {
      // 15001 numbered lines; the start depends on i, so file 1 runs from 1000 to 16000 and file 3
      // from 3000 to 18000.
      for (int n = i * 1000; n <= i * 1000 + 15000; ++n) content += std::to_string(n) + ";factura;CFDI 4.0;pago\n";
    }
    const std::string name = i % 2 == 0 ? "datos" + std::to_string(i) + ".bin" : "texto" + std::to_string(i) + ".csv";
    if (auto written = writeFile(joinPath(dir, name), content); !written) return written;
  }
  return {};
}

void zipRatios(const std::string& kit) {
  std::printf("\n=== ZIP: ours against Windows' tar.exe (200 files, medians of %d rounds)\n", kRounds);
  const std::string tar = joinPath(systemDirectory(), "tar.exe");
  const std::string tool = joinPath(kit, "medidas", "zip_tool.exe");
  if (!exists(tar)) {
    std::printf("skipped: no %s (Windows 10 1803 and later have it)\n", tar.c_str());
    return;
  }
  // The process id keeps two runs at the same time out of each other's folder.
  const std::string work = joinPath(userTempDir(), "qd-kit-zip-" + std::to_string(GetCurrentProcessId()));
  const std::string source = joinPath(work, "src"), theirs = joinPath(work, "theirs.zip"),
                    ours = joinPath(work, "ours.zip"), out = joinPath(work, "out");
  if (auto written = writeTree(source); !written) {
    std::printf("skipped: cannot write the tree: %s\n", written.error().text.c_str());
    (void)removeTree(work);
    return;
  }
  std::vector<double> ourExtract, theirExtract, ourPack, theirPack;
  bool ok = true;
  for (int round = 0; round < kRounds && ok; ++round) {
    (void)removeEntry(theirs);
    (void)removeEntry(ours);
    // bsdtar writes ZIP for an archive named .zip (-a).
    theirPack.push_back(timed(tar, {"-a", "-c", "-f", theirs, "-C", source, "."}));
    ourPack.push_back(timed(tool, {"pack", ours, source}));
    (void)removeTree(out);
    (void)createDirectories(out);
    // Both tools extract tar's archive, so they do the same work. The output tree is removed
    // before each, so neither overwrites files.
    theirExtract.push_back(timed(tar, {"-x", "-f", theirs, "-C", out}));
    (void)removeTree(out);
    ourExtract.push_back(timed(tool, {"extract", theirs, out}));
    // One failed run, marked by a negative time, ends the rounds and discards all the figures.
    for (const auto* times : {&ourExtract, &theirExtract, &ourPack, &theirPack}) ok = ok && times->back() >= 0;
  }
  if (!ok) {
    std::printf("skipped: a run of tar.exe or zip_tool.exe failed\n");
  } else {
    const double oursSize = static_cast<double>(readFile(ours).value_or("").size());
    const double theirsSize = static_cast<double>(readFile(theirs).value_or("").size());
    std::printf("extraction: ours %.3f s, tar %.3f s\n", median(ourExtract), median(theirExtract));
    std::printf("packing: ours %.3f s, tar %.3f s\n", median(ourPack), median(theirPack));
    // Below 1 means ours was faster: 0.5 s against 1.0 s prints 0.50.
    std::printf("ratio ours/tar, extraction: %.2f\n", median(ourExtract) / median(theirExtract));
    std::printf("ratio ours/tar, packing: %.2f\n", median(ourPack) / median(theirPack));
    std::printf("sizes: ours %.0f bytes, tar %.0f bytes, ours/tar %.4f\n", oursSize, theirsSize, oursSize / theirsSize);
  }
  (void)removeTree(work);
}

}  // namespace

void printBenchRatios(const std::string& kit) {
  std::printf("\n=== Launcher: a launch that starts a server, one that reuses it, against a trivial program\n");
  // Flushed so that the heading comes out before anything the child process prints.
  std::fflush(stdout);
  const std::string launcher = joinPath(kit, "medidas", "launcher_bench.exe");
  std::wstring line = toWide(commandLine(launcher, {}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(toWide(launcher).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
  } else {
    std::printf("could not start %s\n", launcher.c_str());
  }
  zipRatios(kit);
  printSystemFigures();
  std::fflush(stdout);
}

}  // namespace qd::kit
