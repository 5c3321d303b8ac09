// How long a launch takes, from the launcher's start until it ends right after starting the
// browser, against a scratch installation with the stand-ins:
//   trivial  the php.exe stand-in run as a one-shot program, started the same way: what
//            starting any Windows program costs here (under Wine, most of the total);
//   reuse    a current server is already running: one health request, then the browser;
//   start    no server: php.exe is started and waited for (the stand-in answers at once);
//   ended    php.exe ends at once with a failure: until the launcher's error box (which,
//            without a display, returns at once). Watching the process keeps this near
//            "start", not 35 readiness pauses (12 s) or, on Windows, 35 slow refusals.
// Run with: build/wine-run.sh build/bench/launcher_bench.exe
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/files/fs.h"
#include "common/base/text.h"
#include "tests/launcher/fixture.h"
#include "tests/support/php_standin.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 10;

// Milliseconds from CreateProcessW to the program's end.
double timeRun(const std::string& program) {
  std::wstring commandLine = L"\"" + qd::toWide(program) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const auto start = Clock::now();
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "could not start %s\n", program.c_str());
    std::exit(1);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  const auto end = Clock::now();
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void report(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-8s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu runs)\n", name,
              times[times.size() / 2], times.front(), times.back(), times.size());
}

}  // namespace

int main() {
  qd::test::ScratchInstallation installation;
  installation.installEdge(installation.home / "Program Files (x86)");
  qd::test::setPhpRunScript(installation.runtime, "");  // the one-shot run prints nothing
  const std::string trivial = installation.runtime + "\\php.exe";

  std::vector<double> trivialTimes, reuseTimes, startTimes, endedTimes;
  for (int round = 0; round < kRounds; ++round) {
    trivialTimes.push_back(timeRun(trivial));
    // Without the port file no server is reused; the previous one is ended so the range
    // never runs out.
    installation.endStandins();
    (void)qd::removeEntry(installation.portFile);
    startTimes.push_back(timeRun(QD_LAUNCHER_EXE));
    reuseTimes.push_back(timeRun(QD_LAUNCHER_EXE));
  }
  installation.endStandins();
  qd::test::setPhpServerScript(installation.runtime, "exit 1\n");
  for (int round = 0; round < kRounds; ++round) endedTimes.push_back(timeRun(QD_LAUNCHER_EXE));
  report("trivial", trivialTimes);
  report("reuse", reuseTimes);
  report("start", startTimes);
  report("ended", endedTimes);
  return 0;
}
