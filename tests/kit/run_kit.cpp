// The Windows test kit's runner (ejecutar-pruebas.cmd starts it): runs every test of every test
// program of the kit natively, one after another, each in a process of its own as ctest does,
// and writes each program's JUnit report into resultados\ beside the kit's programs; prints per
// program and in total "N passed, N failed, N skipped", the tests that were skipped with their
// reasons and those that failed; then the benchmarks.
// Exit status 1 when a test failed or a program gave no report, else 0.
//
//   ejecutar-pruebas.cmd [--no-bench] [PROGRAM...]   (PROGRAM: e.g. common_tests)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/process/process.h"
#include "common/base/text.h"
#include "tests/kit/bench_ratios.h"
#include "tests/kit/junit_summary.h"

namespace qd::kit {
namespace {

// As ctest allows each test (tests/CMakeLists.txt): one that hangs is ended and fails instead
// of keeping the kit from its summary.
constexpr DWORD kTestLimitMs = 600 * 1000;

// Runs a program with its standard output and error into `log`: its exit status, or why it
// gave none.
Result<DWORD> runLogged(const std::string& program, const std::vector<std::string>& arguments, const std::string& log) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE output = CreateFileW(toWide(log).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return fail("cannot create " + log, GetLastError());
  std::wstring line = toWide(commandLine(program, arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(toWide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  const DWORD startError = GetLastError();
  CloseHandle(output);
  if (!started) return fail("could not start: error " + std::to_string(startError), startError);
  CloseHandle(process.hThread);
  DWORD status = 0;
  if (WaitForSingleObject(process.hProcess, kTestLimitMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return fail("still running after 600 s: ended");
  }
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return status;
}

std::string counts(int passed, int failed, int skipped) {
  return std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
         std::to_string(skipped) + " skipped";
}

struct Totals {
  int passed = 0, failed = 0, skipped = 0, broken = 0;
  std::vector<std::pair<std::string, NotPassed>> failures, skips;
};

// One test in a process of its own, as ctest runs it: what one test starts or leaves (a
// server, a lock, a stand-in's records) never meets the next. Its report, or a failed one.
std::string runTest(const std::string& program, const std::string& test, const std::string& scratch) {
  const std::string xml = joinPath(scratch, "test.xml"), log = joinPath(scratch, "test.log");
  (void)removeEntry(xml);
  const auto status = runLogged(program, {"--gtest_filter=" + test, "--gtest_output=xml:" + xml}, log);
  Result<std::string> report = readFile(xml);
  const std::string output = readFile(log).value_or("");
  std::string whyNone = status ? "ended with status " + std::to_string(*status) + " without a report"
                               : status.error().text;
  if (status && report && report->find("<failure ") == std::string::npos) {
    if (*status != 0) {
      // Every check held, yet the process failed: it died after its report or at its end.
      whyNone = "ended with status " + std::to_string(*status) + " although its report shows no failure";
      report = fail(whyNone);
    } else if (const auto said = failureInOutput(output)) {
      // A report without failures, and status 0, yet the test said it failed or crashed.
      whyNone = "its report shows no failure, but its output says: " + *said;
      report = fail(whyNone);
    }
  }
  if (!status || *status != 0 || !report) std::printf("%s", output.c_str());
  return testReport(test, report, whyNone);
}

void runProgram(const std::string& kit, const std::string& results, const std::string& name, Totals& totals) {
  const std::string program = joinPath(kit, "pruebas", name + ".exe");
  std::printf("\n=== %s\n", name.c_str());
  std::fflush(stdout);
  const std::vector<std::string> listArgument{"--gtest_list_tests"};
  // Listing its tests takes a program a moment; one that hangs is ended and counted broken.
  const auto listing = runCaptured(program, listArgument, std::chrono::minutes(5));
  if (!listing || !listing->succeeded()) {
    ++totals.broken;
    std::printf("%s: no list of its tests (%s)\n", name.c_str(),
                listing ? failureText(*listing).c_str() : listing.error().text.c_str());
    return;
  }
  const std::vector<std::string> tests = listedTests(listing->output);
  if (tests.empty()) {
    // Started and ended well, yet it names no test: whatever it is, it tested nothing.
    ++totals.broken;
    std::printf("%s: no tests in its list\n", name.c_str());
    return;
  }
  const std::string scratch = joinPath(results, name);
  (void)createDirectories(scratch);
  std::vector<std::string> reports;
  for (const std::string& test : tests) reports.push_back(runTest(program, test, scratch));
  (void)removeTree(scratch);
  const std::string xml = programReport(name, reports);
  const std::string report = joinPath(results, name + ".xml");
  if (const auto written = writeFile(report, xml); !written) {
    std::printf("cannot write %s: %s\n", report.c_str(), written.error().text.c_str());
  }
  auto summary = summarizeJUnit(xml);
  if (!summary) {
    ++totals.broken;
    std::printf("%s: no results (%s)\n", name.c_str(), summary.error().text.c_str());
    return;
  }
  std::printf("%s: %s\n", name.c_str(), counts(summary->passed, summary->failed, summary->skipped).c_str());
  std::fflush(stdout);
  totals.passed += summary->passed;
  totals.failed += summary->failed;
  totals.skipped += summary->skipped;
  for (auto& failure : summary->failures) totals.failures.emplace_back(name, std::move(failure));
  for (auto& skip : summary->skips) totals.skips.emplace_back(name, std::move(skip));
}

// What decides the outcome of some tests: the system, whether the run is elevated (a standard
// user meets access rules an administrator passes) and the long-path setting as found.
void describePc(const std::string& kit) {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (const auto get = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))) {
    get(&version);
  }
  using WineVersion = const char*(CDECL*)();
  const auto wine = reinterpret_cast<WineVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  std::printf("Windows %lu.%lu.%lu%s%s\n", version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber,
              wine ? ", under Wine " : "", wine ? wine() : "");

  bool elevated = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
    CloseHandle(token);
  }
  std::printf("run as: %s\n", elevated ? "administrator (elevated)" : "standard user (not elevated)");

  DWORD longPaths = 0, size = sizeof longPaths;
  const LSTATUS read = RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem",
                                    L"LongPathsEnabled", RRF_RT_REG_DWORD, nullptr, &longPaths, &size);
  if (read == ERROR_SUCCESS) {
    std::printf("LongPathsEnabled: %lu\n", longPaths);
  } else {
    std::printf("LongPathsEnabled: not set\n");
  }
  std::printf("kit: %s\n", kit.c_str());
}

// Whether the console was made for this run (a double-click), so that it would close with
// the summary unread.
bool ownConsole() {
  DWORD mode = 0, processes[4];
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) && GetConsoleProcessList(processes, 4) <= 2;
}

int run(const std::vector<std::string>& arguments) {
  const std::string kit = parentDir(parentDir(currentProgram()));
  // The test programs find the programs, stand-ins and data in the kit through it.
  SetEnvironmentVariableW(L"QD_KIT_DIR", toWide(kit).c_str());

  bool bench = true;
  std::vector<std::string> names;
  for (const std::string& argument : arguments) {
    if (argument == "--no-bench") {
      bench = false;
    } else {
      names.push_back(argument);
    }
  }
  if (names.empty()) {
    const auto found = matchingFiles(joinPath(kit, "pruebas"), "*_tests.exe");
    if (!found) {
      std::printf("cannot list the test programs: %s\n", found.error().text.c_str());
      return 1;
    }
    for (const std::string& file : *found) names.push_back(file.substr(0, file.size() - 4));
    std::sort(names.begin(), names.end());
    if (names.empty()) {
      std::printf("no test programs in %s\n", joinPath(kit, "pruebas").c_str());
      return 1;
    }
  }

  describePc(kit);
  const std::string results = joinPath(kit, "resultados");
  (void)removeTree(results);
  if (const auto made = createDirectories(results); !made) {
    std::printf("cannot create %s: %s\n", results.c_str(), made.error().text.c_str());
    return 1;
  }

  Totals totals;
  for (const std::string& name : names) runProgram(kit, results, name, totals);

  std::printf("\n=== Summary\n");
  for (const auto& [program, skip] : totals.skips) {
    std::printf("skipped %s (%s): %s\n", skip.name.c_str(), program.c_str(), skip.reason.c_str());
  }
  for (const auto& [program, failure] : totals.failures) {
    std::printf("FAILED %s (%s): %s\n", failure.name.c_str(), program.c_str(), failure.reason.c_str());
  }
  std::printf("total: %s", counts(totals.passed, totals.failed, totals.skipped).c_str());
  if (totals.broken > 0) std::printf(", %d program(s) without results", totals.broken);
  std::printf("\nJUnit reports: %s\n", results.c_str());
  std::fflush(stdout);

  if (bench) printBenchRatios(kit);
  return totals.failed > 0 || totals.broken > 0 ? 1 : 0;
}

}  // namespace
}  // namespace qd::kit

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  // Inherited by every program the kit starts: a DLL that cannot be found, or a crash, ends
  // that program with its status instead of holding the run on a box nobody answers.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(qd::toUtf8(argv[i]));
  const int status = qd::kit::run(arguments);
  if (qd::kit::ownConsole()) {
    std::printf("\nPress Enter to close.\n");
    std::getchar();
  }
  return status;
}
