#include "common/process/process.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "common/base/path.h"
#include "common/base/text.h"
#include "tests/support/php_standin.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using test::ScratchDir;

// Far beyond any of these runs: none of them is ended.
constexpr std::chrono::minutes kLimit{1};

TEST(QuoteArgument, QuotesOnlyWhatNeedsItAndDoublesBackslashesBeforeQuotes) {
  const struct {
    std::string_view argument, quoted;
  } cases[] = {
      {"simple", "simple"},
      {"C:\\ruta\\sin\\blancos\\", "C:\\ruta\\sin\\blancos\\"},
      {"", "\"\""},
      {"con blanco", "\"con blanco\""},
      {"tab\there", "\"tab\there\""},
      {"dijo \"hola\"", "\"dijo \\\"hola\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\con blanco\\", "\"C:\\con blanco\\\\\""},
      {"a\\\\b c", "\"a\\\\b c\""},
      {"\"", "\"\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteArgument(c.argument), c.quoted) << c.argument;
}

TEST(CommandLine, QuotesTheProgramWithoutEscapes) {
  const std::vector<std::string> arguments{"-c", "C:\\a b\\php.ini", ""};
  EXPECT_EQ(commandLine("C:\\Archivos de PHP\\php.exe", arguments),
            "\"C:\\Archivos de PHP\\php.exe\" -c \"C:\\a b\\php.ini\" \"\"");
  EXPECT_EQ(commandLine("C:\\php\\php.exe", {}), "C:\\php\\php.exe");
}

// What matters is how the child reads the line back: both CommandLineToArgvW and the C
// runtime must hand every argument over whole.
TEST(CommandLine, ReachesTheChildWholeThroughBothParsers) {
  ScratchDir dir;
  const std::string bin = dir / "programa con blanco é";
  test::installPhpStandin(bin);
  test::setPhpRunScript(bin, "exit 0\n");
  const std::vector<std::string> arguments{
      "simple", "con blanco", "", "dijo \"hola\"", "C:\\ruta con blanco\\", "C:\\sin\\",
      "a\\\\\"b", "\\\\servidor\\recurso", "tab\tdentro", "é y ñ", "\"", "\\", "\\\"", "a b\\\\",
      "-r", "echo 'x'&&1?'OK':'NO';"};
  const std::string program = bin + "\\php.exe";
  auto run = runCaptured(program, arguments, kLimit);
  ASSERT_TRUE(run.has_value()) << run.error().text;

  const auto runs = test::readPhpStandinRuns(bin);
  ASSERT_EQ(runs.size(), 1u);
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(runs[0].argv, expected);
  EXPECT_EQ(runs[0].crtArgv, expected);
  // Written out by the quoting rules: blanks, tabs and quotes ask for quotes, a quote is
  // escaped, backslashes are doubled only before a quote (also the closing one).
  EXPECT_EQ(runs[0].commandLine,
            "\"" + program + "\" " +
                R"(simple "con blanco" "" "dijo \"hola\"" "C:\ruta con blanco\\" C:\sin\ "a\\\\\"b" )"
                R"(\\servidor\recurso "tab)" "\t" R"(dentro" "é y ñ" "\"" \ "\\\"" "a b\\\\" -r )"
                R"("echo 'x'&&1?'OK':'NO';")");
}

TEST(EnvironmentName, EndsAtTheFirstEqualsSignAfterTheFirstCharacter) {
  EXPECT_EQ(environmentName("PATH=C:\\Windows"), "PATH");
  EXPECT_EQ(environmentName("A=b=c"), "A");
  EXPECT_EQ(environmentName("=C:=C:\\trabajo"), "=C:");
  EXPECT_EQ(environmentName("SOLO"), "SOLO");
}

TEST(WithOverrides, ReplacesEntriesOfTheSameNameWhateverTheirCaseAndAppendsInOrder) {
  const std::vector<std::string> inherited{
      "Path=C:\\Windows", "quilvera_do_data_dir=C:\\viejo", "=C:=C:\\trabajo",
      "OTRA=a=b", "clé=1", "QUILVERA_DO_DATA_DIRX=se queda"};
  const std::vector<EnvVar> overrides{
      {"QUILVERA_DO_DATA_DIR", "C:\\datos"}, {"NUEVA", ""}, {"CLÉ", "2"}, {"path", "D:\\bin"}};
  EXPECT_EQ(withOverrides(inherited, overrides),
            (std::vector<std::string>{"=C:=C:\\trabajo", "OTRA=a=b", "QUILVERA_DO_DATA_DIRX=se queda",
                                      "QUILVERA_DO_DATA_DIR=C:\\datos", "NUEVA=", "CLÉ=2",
                                      "path=D:\\bin"}));
  EXPECT_EQ(withOverrides(inherited, {}), inherited);
}

TEST(FailureText, AnExitStatusOrTheLimitThatWasOutlivedInWholeSecondsRoundedUp) {
  EXPECT_EQ(failureText({.exitCode = 3}), "terminó con el código 3");
  EXPECT_EQ(failureText({.exitCode = 1, .outlived = std::chrono::minutes(2)}), "no terminó en 120 s y se detuvo");
  EXPECT_EQ(failureText({.outlived = std::chrono::milliseconds(1001)}), "no terminó en 2 s y se detuvo");
  EXPECT_EQ(failureText({.outlived = std::chrono::milliseconds(1000)}), "no terminó en 1 s y se detuvo");
}

TEST(ExitStatusText, DecimalForProgramsHexadecimalForWindowsFailures) {
  EXPECT_EQ(exitStatusText(1), "terminó con el código 1");
  EXPECT_EQ(exitStatusText(255), "terminó con el código 255");
  EXPECT_EQ(exitStatusText(0xBFFFFFFFu), "terminó con el código 3221225471");
  EXPECT_EQ(exitStatusText(0xC0000135u), "terminó con el código 0xC0000135");
  EXPECT_EQ(exitStatusText(0xC000007Bu), "terminó con el código 0xC000007B");
}

class RunCaptured : public ::testing::Test {
 protected:
  RunCaptured() { test::installPhpStandin(dir_.path()); }
  Result<Captured> run(std::string_view script) {
    test::setPhpRunScript(dir_.path(), script);
    return runCaptured(dir_ / "php.exe", std::vector<std::string>{"-r", "1"}, kLimit);
  }
  ScratchDir dir_;
};

TEST_F(RunCaptured, KeepsOutputAndErrorInTheOrderWritten) {
  auto captured = run("stdout uno\\n\nstderr dos\\n\nstdout tres\nstderr cuatro\\r\\n\n");
  ASSERT_TRUE(captured.has_value()) << captured.error().text;
  EXPECT_EQ(captured->output, "uno\ndos\ntrescuatro\r\n");
  EXPECT_EQ(captured->exitCode, 0u);
}

TEST_F(RunCaptured, ReadsLargeOutputOnBothStreamsToTheEnd) {
  const std::string line(1023, 'x');
  auto captured = run("repeat 2000 stdout " + line + "\\n\nrepeat 500 stderr e\nstdout fin\nexit 7\n");
  ASSERT_TRUE(captured.has_value()) << captured.error().text;
  ASSERT_EQ(captured->output.size(), 2000u * 1024 + 500 + 3);
  EXPECT_EQ(captured->output.substr(0, 1024), line + "\n");
  EXPECT_EQ(captured->output.substr(2000u * 1024), std::string(500, 'e') + "fin");
  EXPECT_EQ(captured->exitCode, 7u);
}

TEST_F(RunCaptured, ReportsEveryExitStatus) {
  for (const std::uint32_t code : {1u, 255u, 0xC0000135u}) {
    auto captured = run("exit " + std::to_string(code) + "\n");
    ASSERT_TRUE(captured.has_value()) << captured.error().text;
    EXPECT_EQ(captured->exitCode, code);
    EXPECT_EQ(captured->output, "");
  }
}

TEST_F(RunCaptured, HiddenWithTheNullDeviceAsInputAndTheCallersEnvironmentAndDirectory) {
  test::ScopedEnv inherited("QD_HEREDADA", "sí");
  auto captured = run("exit 0\n");
  ASSERT_TRUE(captured.has_value()) << captured.error().text;
  const auto runs = test::readPhpStandinRuns(dir_.path());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].showWindow, "0");  // SW_HIDE
  EXPECT_EQ(runs[0].standardInput, "device");
  EXPECT_EQ(runs[0].env("QD_HEREDADA"), "sí");
  wchar_t cwd[MAX_PATH];
  EXPECT_EQ(runs[0].workingDirectory, toUtf8({cwd, GetCurrentDirectoryW(MAX_PATH, cwd)}));
}

// A program that never ends (php.exe stuck on a DLL, a script host on an unreachable share)
// is ended when its limit passes, and what it said until then is kept. The limit leaves the
// stand-in ample time to start and say its line first.
TEST_F(RunCaptured, AProgramThatOutlivesItsLimitIsEndedAndWhatItSaidIsKept) {
  test::setPhpRunScript(dir_.path(), "stdout antes\nawait nunca\n");
  const std::chrono::milliseconds limit{4000};
  auto captured = runCaptured(dir_ / "php.exe", std::vector<std::string>{"-r", "1"}, limit);
  ASSERT_TRUE(captured.has_value()) << captured.error().text;
  EXPECT_EQ(captured->outlived, limit);
  EXPECT_FALSE(captured->succeeded());
  EXPECT_EQ(captured->output, "antes");
  const auto runs = test::readPhpStandinRuns(dir_.path());
  ASSERT_EQ(runs.size(), 1u);
  const HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, runs[0].pid);
  // Gone, or at least no longer running, once runCaptured has returned.
  if (child != nullptr) {
    EXPECT_EQ(WaitForSingleObject(child, 0), WAIT_OBJECT_0);
    CloseHandle(child);
  }
}

TEST_F(RunCaptured, NamesTheProgramWhenItCannotStart) {
  const std::string missing = dir_ / "falta\\php.exe";
  auto captured = runCaptured(missing, {}, kLimit);
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error().code, static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(captured.error().text.rfind("iniciar " + missing + ": ", 0), 0u) << captured.error().text;
  EXPECT_GT(captured.error().text.size(), ("iniciar " + missing + ": ").size());
}

// An inheritable handle of ours, named to the child by its value in QD_STANDIN_PROBE.
class InheritableProbe {
 public:
  explicit InheritableProbe(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handle_ = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
    env_.emplace("QD_STANDIN_PROBE", std::to_string(reinterpret_cast<uintptr_t>(handle_)));
  }
  ~InheritableProbe() { CloseHandle(handle_); }

 private:
  HANDLE handle_;
  std::optional<test::ScopedEnv> env_;
};

TEST_F(RunCaptured, HandsTheChildNoOtherInheritableHandle) {
  InheritableProbe probe(dir_ / "sonda.txt");
  // The probe works: a child started the ordinary way sees our handle...
  std::wstring line = L"\"" + toWide(dir_ / "php.exe") + L"\" -r 1";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &process));
  WaitForSingleObject(process.hProcess, 30'000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // ...one started here does not.
  ASSERT_TRUE(run("exit 0\n").has_value());

  const auto runs = test::readPhpStandinRuns(dir_.path());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].probe.find("sonda.txt"), std::string::npos) << runs[0].probe;
  EXPECT_EQ(runs[1].probe, "none");
}

class StartDetached : public ::testing::Test {
 protected:
  StartDetached() { test::installPhpStandin(bin_); }
  ~StartDetached() override { test::endPhpStandins(bin_); }
  ScratchDir dir_;
  const std::string bin_ = dir_ / "PHP 8.5";
};

TEST_F(StartDetached, ServerRunsOnInItsDirectoryWithTheOverridesAndAppendsToTheLog) {
  const std::string work = dir_ / "versions\\app é";
  test::makeDirectory(work);
  const std::string logPath = dir_ / "logs\\servidor.log";
  test::writeText(logPath, "antes\r\n");
  auto log = AppendFile::open(logPath);
  ASSERT_TRUE(log.has_value()) << log.error().text;
  test::ScopedEnv lowerCase("quilvera_do_data_dir", "heredado");
  test::ScopedEnv inherited("QD_HEREDADA", "sí");
  InheritableProbe probe(dir_ / "sonda.txt");

  test::setPhpServerScript(bin_, "stdout salida\\n\nstderr error\\n\n");
  const std::string address = format("127.0.0.1:%d", test::unusedLoopbackPort());
  const std::vector<std::string> arguments{"-S", address, "-t", work};
  DetachedStart how;
  how.workingDirectory = work;
  how.environment = {{"QUILVERA_DO_DATA_DIR", "C:\\datos con blanco"}, {"QUILVERA_DO_CA", "x"}};
  how.output = &*log;
  ASSERT_TRUE(startDetached(bin_ + "\\php.exe", arguments, how).has_value());

  // The server never ends by itself: returning here shows that nothing waited for it.
  const auto runs = test::waitForPhpStandinRuns(bin_, 1);
  ASSERT_EQ(runs.size(), 1u);
  const test::PhpStandinRun& server = runs[0];
  for (int i = 0; i < 100 && test::readText(logPath).find("started") == std::string::npos; ++i) {
    Sleep(100);
  }
  test::endPhpStandin(server);

  EXPECT_EQ(test::readText(logPath), "antes\r\nsalida\nerror\nPHP stand-in Development Server (http://" +
                                         address + ") started\n");
  EXPECT_EQ(server.argv, (std::vector<std::string>{bin_ + "\\php.exe", "-S", address, "-t", work}));
  EXPECT_EQ(server.workingDirectory, work);
  EXPECT_EQ(server.showWindow, "0");
  EXPECT_EQ(server.standardInput, "device");
  EXPECT_EQ(server.console, "none");
  EXPECT_EQ(server.probe, "none");
  EXPECT_EQ(server.env("QD_HEREDADA"), "sí");
  EXPECT_EQ(server.env("QUILVERA_DO_CA"), "x");
  const auto named = std::ranges::count_if(server.environment, [](const std::string& entry) {
    return equalFold(environmentName(entry), "QUILVERA_DO_DATA_DIR");
  });
  EXPECT_EQ(named, 1);
  EXPECT_EQ(server.env("QUILVERA_DO_DATA_DIR"), "C:\\datos con blanco");

  // Our own handle to the log stays ours alone.
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(log->nativeHandle(), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

// Windows keeps the block sorted by name regardless of case, and so do we: the overrides are
// not left at the end. (Wine appends variables of its own after the block.)
TEST_F(StartDetached, SortsTheEnvironmentBlockByName) {
  test::ScopedEnv last("zz_ultima", "1");
  test::ScopedEnv middle("mm_medio", "2");
  test::setPhpRunScript(bin_, "exit 0\n");
  DetachedStart how;
  how.environment = {{"QUILVERA_DO_DATA_DIR", "3"}, {"AAA_PRIMERA", "4"}};
  ASSERT_TRUE(startDetached(bin_ + "\\php.exe", std::vector<std::string>{"-r", "1"}, how).has_value());
  const auto runs = test::waitForPhpStandinRuns(bin_, 1);
  ASSERT_EQ(runs.size(), 1u);
  std::vector<std::string> names;
  for (const std::string& entry : runs[0].environment) {
    const std::string_view name = environmentName(entry);
    for (const char* marker : {"AAA_PRIMERA", "mm_medio", "QUILVERA_DO_DATA_DIR", "zz_ultima"}) {
      if (name == marker) names.emplace_back(name);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"AAA_PRIMERA", "mm_medio", "QUILVERA_DO_DATA_DIR",
                                             "zz_ultima"}));
}

TEST_F(StartDetached, NamesTheProgramWhenItCannotStart) {
  const std::string missing = dir_ / "nada\\php.exe";
  auto started = startDetached(missing, {}, DetachedStart{});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text.rfind("iniciar " + missing + ": ", 0), 0u) << started.error().text;
}

}  // namespace
}  // namespace qd
