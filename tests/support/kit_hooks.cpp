// Linked into every test program. Three things ctest and the Windows test kit rely on:
// - a test that crashes ends its program at once, failed (endCrashedTest below);
// - tests that only Wine can host are skipped on Windows itself, each with its reason, which
//   the kit's summary prints;
// - QD_TEST_MUST_FAIL names one test ("Suite.Name") that then fails on purpose: the proof that
//   a failing test reaches the kit's summary and its exit status.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/base/env.h"

namespace qd::test {
namespace {

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// `pattern` may hold '*' for any run of characters.
bool matches(std::string_view pattern, std::string_view name) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == name;
  if (name.substr(0, star) != pattern.substr(0, star)) return false;
  const std::string_view rest = pattern.substr(star + 1);
  for (size_t from = star; from <= name.size(); ++from) {
    if (matches(rest, name.substr(from))) return true;
  }
  return false;
}

struct WineOnly {
  std::string_view pattern;
  std::string_view reason;
};

constexpr std::string_view kSystemScriptHost =
    "puts a stand-in cscript.exe into the system directory, which only Wine lets a test do";
constexpr std::string_view kLinuxLink =
    "makes its link with Linux's ln through Wine (the checklist's junction step covers Windows)";

constexpr WineOnly kWineOnly[] = {
    {"ShortcutsTest.TheScriptHostRunsAUnicodeScriptAndTheShortcutsAppear", kSystemScriptHost},
    {"ShortcutsTest.ASecondRunReplacesTheShortcutsAndAnOlderVersionsGo", kSystemScriptHost},
    {"ShortcutsTest.TheStandInScriptHostRunsTheScriptsStatementsAndNothingElse", kSystemScriptHost},
    {"ShortcutsTest.AMovedDesktopGetsTheShortcutWhileTheOldOneThereStays", kSystemScriptHost},
    {"ShortcutsTest.TheScriptIsNewPrivateAndHeldUnderANameNobodyForesees", kSystemScriptHost},
    {"*/StepFailureTest.*", kSystemScriptHost},
    {"LinkInTree.*", kLinuxLink},
    {"BackupTest.ALinkInTheDataIsNeverFollowedIntoTheArchive", kLinuxLink},
    {"RemovalExecutable.TheRemovalRunsWithTheTemporaryFolderOnAnotherVolume",
     "puts the temporary folder on another file system through Wine's Z: drive (the "
     "checklist's removal step covers Windows)"},
};

class KitHooks : public testing::EmptyTestEventListener {
  // Runs with the test already current: a skip recorded here keeps its body from running.
  void OnTestStart(const testing::TestInfo& test) override {
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    if (!underWine()) {
      for (const WineOnly& entry : kWineOnly) {
        if (matches(entry.pattern, name)) {
          skip(entry.reason);
          return;
        }
      }
    }
    if (getEnv("QD_TEST_MUST_FAIL") == name) ADD_FAILURE() << "made to fail by QD_TEST_MUST_FAIL";
  }

  static void skip(std::string_view reason) { GTEST_SKIP() << reason; }
};

// A crash (an access violation, say a read of the first element of an empty list) that nothing
// handles would go to the debugger the system names. Under Wine that is winedbg: it prints its
// dump and, as it quits, ends the program with status 0 whenever it is quicker than the
// program's own end with the exception's code, so a crashed test could pass. On Windows, error
// reporting may hold the program on a box. Instead the program ends itself at once, with a
// line naming the test in GoogleTest's words and the exception's code as its status.
LONG WINAPI endCrashedTest(EXCEPTION_POINTERS* crash) {
  const DWORD code = crash->ExceptionRecord->ExceptionCode;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  char line[600];
  const int length = std::snprintf(
      line, sizeof line, "\n[  FAILED  ] %s%s%s crashed: exception 0x%08lX at %p\n",
      test != nullptr ? test->test_suite_name() : "(no test)", test != nullptr ? "." : "",
      test != nullptr ? test->name() : "", static_cast<unsigned long>(code),
      crash->ExceptionRecord->ExceptionAddress);
  DWORD written = 0;
  if (length > 0) {
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(std::min<int>(length, sizeof line - 1)),
              &written, nullptr);
  }
  // Wine hands only the status's last byte to Linux (and so to ctest): never a zero there.
  TerminateProcess(GetCurrentProcess(), (code & 0xFF) != 0 ? code : code | 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

const bool kInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new KitHooks);
  SetUnhandledExceptionFilter(endCrashedTest);
  return true;
}();

}  // namespace
}  // namespace qd::test
