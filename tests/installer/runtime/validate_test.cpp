#include "installer/runtime/validate.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "common/base/text.h"
#include "tests/support/php_standin.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

using test::ScratchDir;

class ValidateRuntime : public ::testing::Test {
 protected:
  // Must stay declared before runtime_, whose initializer uses it: members are initialized in
  // declaration order.
  ScratchDir dir_;
  // The blank and the accented letter put quoting and text conversion to the test: unquoted, the
  // path would split into two arguments at "Quilvéra Do".
  const std::string runtime_ = dir_ / "Quilvéra Do\\runtime\\php-v1.26.6";
};

TEST_F(ValidateRuntime, StartsPhpWithItsIniAndTheExpressionEachAsOneArgument) {
  test::installPhpStandin(runtime_);
  ASSERT_TRUE(validateRuntime(runtime_).has_value());
  const auto runs = test::readPhpStandinRuns(runtime_);
  ASSERT_EQ(runs.size(), 1u);
  // In PHP && binds tighter than ?:, so OK is printed only when all five extensions and the class
  // are present; a single missing one gives NO.
  const std::string expression =
      "echo extension_loaded('pdo_sqlite')&&extension_loaded('sqlite3')&&"
      "extension_loaded('curl')&&extension_loaded('openssl')&&extension_loaded('mbstring')&&"
      "class_exists('DOMDocument')?'OK':'NO';";
  const std::vector<std::string> expected{runtime_ + "\\php.exe", "-c", runtime_ + "\\php.ini", "-r",
                                          expression};
  // Both recorded argument lists must agree, so the quoting holds for either way of splitting the
  // command line.
  EXPECT_EQ(runs[0].argv, expected);
  EXPECT_EQ(runs[0].crtArgv, expected);
  // 0 is SW_HIDE, so no console window appears during the installation.
  EXPECT_EQ(runs[0].showWindow, "0");
  EXPECT_EQ(runs[0].standardInput, "device");
  // The literal above is written out separately, so a change to the constant has to be repeated
  // here on purpose.
  EXPECT_EQ(kValidationExpression, expression);
}

TEST_F(ValidateRuntime, JudgesWhatPhpPrintedAndHowItEnded) {
  const struct {
    // Commands stand one to a line. A real line feed separates two commands, while the doubled
    // backslashes leave \r and \n as escapes inside the text to print.
    std::string_view script;
    // Both streams count as output, and blanks and line ends are trimmed only at its two ends: a
    // stderr of just CR LF before OK passes, while a warning before OK fails and keeps its inner
    // line end. The comparison is case-sensitive, so "ok" fails. A nonzero exit code fails even
    // with OK printed; 255 is shown in decimal, 0xC0000135 in hexadecimal.
    std::string_view error;  // empty: validates
  } cases[] = {
      {"stdout OK", ""},
      {"stdout OK\\r\\n", ""},
      {"stdout  \\t OK \\n\\n", ""},
      {"stderr \\r\\n\nstdout OK", ""},
      {"stdout NO", "faltan extensiones de PHP: NO"},
      {"stdout ok", "faltan extensiones de PHP: ok"},
      {"stdout ", "faltan extensiones de PHP: "},
      {"stdout PHP Warning:  Module \"curl\" is already loaded in Unknown on line 0\\r\\n\nstdout OK",
       "faltan extensiones de PHP: PHP Warning:  Module \"curl\" is already loaded in Unknown on "
       "line 0\r\nOK"},
      {"stderr PHP Warning:  PHP Startup: Unable to load dynamic library 'zip'\\n\nstdout OK",
       "faltan extensiones de PHP: PHP Warning:  PHP Startup: Unable to load dynamic library 'zip'\nOK"},
      {"stdout OK\nexit 1", "PHP no inició: terminó con el código 1; OK"},
      {"stderr \\n  Fatal error: algo  \\r\\n\nexit 255",
       "PHP no inició: terminó con el código 255; Fatal error: algo"},
      {"exit 1", "PHP no inició: terminó con el código 1; "},
      {"exit 0xC0000135", "PHP no inició: terminó con el código 0xC0000135; "},
  };
  test::installPhpStandin(runtime_);
  for (const auto& c : cases) {
    test::setPhpRunScript(runtime_, std::string(c.script) + "\n");
    const Status validated = validateRuntime(runtime_);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(validated.has_value()) << c.script << " -> " << validated.error().text;
    } else {
      // ASSERT leaves the test here, because the next line may read error() only when there is
      // one.
      ASSERT_FALSE(validated.has_value()) << c.script;
      EXPECT_EQ(validated.error().text, c.error) << c.script;
    }
  }
}

TEST_F(ValidateRuntime, MissingPhpGivesTheStatusQueryErrorAndStartsNothing) {
  // The folder exists but is empty, so the error can only concern php.exe itself.
  test::makeDirectory(runtime_);
  const Status validated = validateRuntime(runtime_);
  ASSERT_FALSE(validated.has_value());
  // The status query's own error: the operation, the path, then Windows' message.
  const std::string prefix = "consultar " + runtime_ + "\\php.exe: ";
  EXPECT_EQ(validated.error().text.rfind(prefix, 0), 0u) << validated.error().text;
  EXPECT_GT(validated.error().text.size(), prefix.size());
  EXPECT_EQ(validated.error().code, 2u);  // ERROR_FILE_NOT_FOUND
  EXPECT_FALSE(exists(runtime_ + "\\php-standin-record.txt"));
}

TEST_F(ValidateRuntime, PhpThatCannotStartIsReportedWithTheStartError) {
  // The file exists, so the status query passes and the failure comes from starting it.
  test::writeText(runtime_ + "\\php.exe", "esto no es un programa");
  const Status validated = validateRuntime(runtime_);
  ASSERT_FALSE(validated.has_value());
  const std::string prefix = "PHP no inició: iniciar " + runtime_ + "\\php.exe: ";
  EXPECT_EQ(validated.error().text.rfind(prefix, 0), 0u) << validated.error().text;
  // Nothing was printed, so the text ends right after the separator that would introduce the
  // output.
  EXPECT_TRUE(validated.error().text.ends_with("; ")) << validated.error().text;
  // The 2 is the length of the closing "; ", so a message must stand between it and the prefix.
  EXPECT_GT(validated.error().text.size(), prefix.size() + 2);
}

// A php.exe that never ends (stuck on a DLL) would hold the installation, and every launch
// waiting on its lock, for ever: past its limit it is ended, and the box says so with what it
// printed until then. The limit leaves the stand-in ample time to start and print first.
TEST_F(ValidateRuntime, PhpThatOutlivesItsLimitIsEndedAndReported) {
  test::installPhpStandin(runtime_);
  // The output printed before the wait must survive the forced end, trimmed to "a medias" in the
  // error.
  test::setPhpRunScript(runtime_, "stdout a medias \\n\nawait nunca\n");
  const Status validated = validateRuntime(runtime_, std::chrono::seconds(4));
  ASSERT_FALSE(validated.has_value());
  EXPECT_EQ(validated.error().text, "PHP no inició: no terminó en 4 s y se detuvo; a medias");
  const auto runs = test::readPhpStandinRuns(runtime_);
  ASSERT_EQ(runs.size(), 1u);
  // SYNCHRONIZE is the right needed to wait on the process. A null handle means the id can no
  // longer be opened, which is accepted as ended.
  const HANDLE php = OpenProcess(SYNCHRONIZE, FALSE, runs[0].pid);
  if (php != nullptr) {  // gone, or at least ended
    // With a timeout of 0 the wait returns at once, and gives WAIT_OBJECT_0 only if the process
    // had already ended when validateRuntime returned.
    EXPECT_EQ(WaitForSingleObject(php, 0), WAIT_OBJECT_0);
    CloseHandle(php);
  }
}

}  // namespace
}  // namespace qd::installer
