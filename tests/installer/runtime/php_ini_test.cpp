/*
 * Runs writePHPIni against real folders in a scratch directory and reads php.ini back from the
 * runtime folder. The first test pins the whole text byte for byte; the next two cover how the
 * paths are derived, the replacement of an old file and a sessions folder that cannot be made. The
 * last one covers the error when the runtime folder itself cannot be made. No state passes between
 * tests, as each makes its own ScratchDir.
 */
#include "installer/runtime/php_ini.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "common/install/layout.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

using test::ScratchDir;

TEST(WritePHPIni, WritesTheTwentyFourLinesWithForwardSlashedPathsAndCrLf) {
  ScratchDir dir;
  // The accented letter and the blank must reach the quoted values unchanged; only the separators
  // differ in the file.
  const std::string root = dir / "Usuario é\\AppData\\Local\\Norvaly\\QuilveraDo";
  const std::string runtime = root + "\\runtime\\php-v1.26.6";
  // Both parameters take a path, the runtime folder first and the root second, so swapped
  // arguments would still compile.
  ASSERT_TRUE(writePHPIni(runtime, root).has_value());

  std::string slashed = root;
  std::ranges::replace(slashed, '\\', '/');
  const std::string ca = slashed + "/runtime/php-v1.26.6/cacert.pem";
  EXPECT_EQ(test::readText(runtime + "\\php.ini"),
            "extension_dir=\"ext\"\r\n"
            "extension=curl\r\n"
            "extension=fileinfo\r\n"
            "extension=mbstring\r\n"
            "extension=openssl\r\n"
            "extension=pdo_sqlite\r\n"
            "extension=sqlite3\r\n"
            "extension=zip\r\n"
            "curl.cainfo=\"" + ca + "\"\r\n"
            "openssl.cafile=\"" + ca + "\"\r\n"
            "date.timezone=\"America/Mexico_City\"\r\n"
            "default_charset=\"UTF-8\"\r\n"
            "expose_php=Off\r\n"
            "display_errors=Off\r\n"
            "log_errors=On\r\n"
            "error_log=\"" + slashed + "/logs/php-error.log\"\r\n"
            "upload_max_filesize=30M\r\n"
            "post_max_size=35M\r\n"
            "max_execution_time=180\r\n"
            "memory_limit=256M\r\n"
            "session.save_path=\"" + slashed + "/runtime/sessions\"\r\n"
            "session.cookie_httponly=1\r\n"
            "session.cookie_samesite=\"Strict\"\r\n"
            "allow_url_fopen=On\r\n");
  EXPECT_EQ(statPath(root + "\\runtime\\sessions")->kind, EntryKind::directory);
  EXPECT_FALSE(exists(root + "\\logs"));  // the install log makes it earlier in the run
  // No php.ini.new may remain beside the finished file.
  EXPECT_FALSE(exists(runtime + "\\php.ini.new"));
}

TEST(WritePHPIni, TheCaPathFollowsTheRuntimeWhileLogAndSessionsStayUnderTheRoot) {
  ScratchDir dir;
  const std::string root = dir / "raiz";
  const std::string runtime = dir / "otro lugar\\php";
  // An old php.ini is already there, so the call must replace its content, not append to it or
  // keep it.
  test::writeText(runtime + "\\php.ini", "viejo\r\n");
  // The trailing backslash must not double the separator: "php\\" has to give "/php/cacert.pem",
  // which the first search below would miss as "/php//cacert.pem".
  ASSERT_TRUE(writePHPIni(runtime + "\\", root).has_value());
  const std::string ini = test::readText(runtime + "\\php.ini");
  EXPECT_NE(ini.find("/otro lugar/php/cacert.pem\"\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("/raiz/logs/php-error.log\"\r\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("viejo"), std::string::npos);
  EXPECT_EQ(ini.find('\\'), std::string::npos) << ini;
  size_t lines = 0;
  for (size_t at = ini.find("\r\n"); at != std::string::npos; at = ini.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 24u);
  EXPECT_TRUE(ini.ends_with("allow_url_fopen=On\r\n"));
}

TEST(WritePHPIni, StillWritesWhenTheSessionsFolderCannotBeMade) {
  ScratchDir dir;
  // A file occupies the place of the runtime folder, so "runtime\\sessions" cannot be made under
  // it. The call still succeeds, and the ini names the sessions path all the same.
  test::writeText(dir / "raiz\\runtime", "un archivo donde iría la carpeta");
  const std::string runtime = dir / "php";
  ASSERT_TRUE(writePHPIni(runtime, dir / "raiz").has_value());
  EXPECT_NE(test::readText(runtime + "\\php.ini").find("/raiz/runtime/sessions\"\r\n"),
            std::string::npos);
}

TEST(WritePHPIni, ReturnsTheWriteErrorUnchanged) {
  ScratchDir dir;
  // Here the file stands where the runtime folder itself must go, which leaves nowhere to put
  // php.ini, so this failure is returned.
  test::writeText(dir / "php", "un archivo donde iría el motor");
  auto written = writePHPIni(dir / "php", dir / "raiz");
  ASSERT_FALSE(written.has_value());
  // The folder's own error, unwrapped: the operation, the path, then Windows' message.
  const std::string prefix = "crear la carpeta " + (dir / "php") + ": ";
  // rfind with position 0 matches only at the start, so 0 means the text begins with the prefix.
  EXPECT_EQ(written.error().text.rfind(prefix, 0), 0u) << written.error().text;
  EXPECT_GT(written.error().text.size(), prefix.size());
  EXPECT_NE(written.error().code, 0u);
}

}  // namespace
}  // namespace qd::installer
