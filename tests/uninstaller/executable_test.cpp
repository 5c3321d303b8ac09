// The built programs together under Wine, against a scratch profile: the installer lists the
// installation among the installed programs, a repair lists it anew, and the removal program,
// when nobody answers Yes, changes nothing. (Answering Yes takes a screen to press the button
// on: tests/e2e/removal.py.)
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/text.h"
#include "common/files/fs.h"
#include "tests/support/executable_resources.h"
#include "tests/support/php_standin.h"
#include "tests/support/program_profile.h"
#include "tests/support/scratch.h"
#include "tests/support/user_registry.h"

namespace qd {
namespace {

constexpr std::string_view kKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvalyGrupo.QuilveraDo";

// Every file below `root` with its bytes, and every directory (as "<dir>").
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  const std::filesystem::path base(toWide(root));
  if (!std::filesystem::exists(base)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
    const std::string relative = toUtf8(entry.path().lexically_relative(base).wstring());
    files[relative] = entry.is_directory() ? "<dir>" : test::readText(toUtf8(entry.path().wstring()));
  }
  return files;
}

// KiB of the files below `root`, rounded up, leaving out the paths for which `skip` holds.
std::uint32_t kibOf(const std::string& root, bool (*skip)(const std::string&)) {
  std::uint64_t bytes = 0;
  for (const auto& [path, content] : snapshot(root)) {
    if (content != "<dir>" && !skip(path)) bytes += content.size();
  }
  return static_cast<std::uint32_t>((bytes + 1023) / 1024);
}


std::string today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return text;
}

class RemovalExecutable : public test::ProgramProfileTest {
 protected:
  test::UserKeyGuard entryGuard{std::string(kKey)};
  test::ScopedEnv localAppData{"LOCALAPPDATA", home / "AppData\\Local"};
  test::ScopedEnv userProfile{"USERPROFILE", home.path()};
  test::ScopedEnv appData{"APPDATA", home / "AppData\\Roaming"};
  test::ScopedEnv programFiles{"ProgramFiles(x86)", home / "x86"};

  // An installation as the installer leaves it, with the server its launcher started ended.
  void install(size_t run) {
    ASSERT_EQ(test::runProgram(QD_INSTALLER_EXE, {}), 0);
    ASSERT_EQ(test::waitForPhpStandinRuns(edge, run).size(), run);
    test::endPhpStandins(runtime);
  }
};

TEST_F(RemovalExecutable, TheInstallerListsTheInstallationAndARepairListsItAnew) {
  test::writeText(root + "\\data\\quilvera_do.sqlite", std::string(300'000, 's'));
  const std::string before = today();
  install(1);
  const std::string after = today();

  const auto entry = test::readUserKey(kKey);
  ASSERT_TRUE(entry.has_value());
  std::map<std::string, test::RegistryData> expected = {
      {"DisplayName", "Quilvéra Do"},
      {"DisplayVersion", "1.26.6"},
      {"Publisher", "Norvaly"},
      {"DisplayIcon", root + "\\Quilvera Do.ico"},
      {"InstallLocation", root},
      {"URLInfoAbout", "https://www.norvaly.mx/quilvera-do"},
      {"NoModify", std::uint32_t{1}},
      {"NoRepair", std::uint32_t{1}},
      {"UninstallString", "\"" + root + "\\Desinstalar Quilvera Do.exe\""}};
  for (const auto& [name, data] : expected) EXPECT_EQ(entry->at(name), data) << name;
  const std::string date = std::get<std::string>(entry->at("InstallDate"));
  EXPECT_TRUE(date == before || date == after) << date;
  // Counted before the stamp and before the launcher wrote its port, server log and records;
  // the data (300,000 bytes here) and the programs in it.
  const std::uint32_t size = std::get<std::uint32_t>(entry->at("EstimatedSize"));
  EXPECT_GE(size, kibOf(root, [](const std::string& path) {
              return path == "version.txt" || path.starts_with("logs\\") || path.starts_with("runtime\\");
            }));
  EXPECT_LE(size, kibOf(root, [](const std::string&) { return false; }));
  EXPECT_GT(size, 300'000u / 1024);
  EXPECT_TRUE(test::readText(root + "\\Desinstalar Quilvera Do.exe") == test::readText(QD_REMOVAL_EXE));
  EXPECT_TRUE(test::readText(root + "\\Quilvera Do.ico") == test::readText(QD_ICON_FILE));

  // The repair writes it again: a date of long ago gives way to today's.
  test::setUserText(kKey, "InstallDate", "20000101");
  install(2);
  const std::string repaired = std::get<std::string>(test::readUserKey(kKey)->at("InstallDate"));
  EXPECT_NE(repaired, "20000101");
  EXPECT_GE(repaired, after);
}

// The removal answered Yes (its crash build answers without a screen) while the user's
// temporary folder lies on another volume: here another Linux file system, /dev/shm through
// Wine's Z: drive, which no rename reaches. The removal puts itself aside beside the install
// root, not there, and removes the installation; the next installation deletes that copy.
TEST_F(RemovalExecutable, TheRemovalRunsWithTheTemporaryFolderOnAnotherVolume) {
  test::writeText(root + "\\data\\quilvera_do.sqlite", "SQLite format 3");
  install(1);
  const std::string removal = root + "\\Desinstalar Quilvera Do.exe";
  ASSERT_TRUE(CopyFileW(toWide(QD_CRASH_REMOVAL_EXE).c_str(), toWide(removal).c_str(), FALSE));
  const std::string temp = format("Z:\\dev\\shm\\qd-temp-%d", GetCurrentProcessId());
  test::removeTree(temp);
  test::makeDirectory(temp);
  const std::unique_ptr<const std::string, void (*)(const std::string*)> removeTemp(&temp, [](const std::string* t) {
    test::removeTree(*t);
  });
  // The premise: a rename from the profile to the temporary folder fails as across volumes.
  test::writeText(home / "prueba", "x");
  ASSERT_FALSE(MoveFileExW(toWide(home / "prueba").c_str(), toWide(temp + "\\prueba").c_str(), 0));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  {
    test::ScopedEnv tmp("TMP", temp);
    test::ScopedEnv tempVariable("TEMP", temp);
    ASSERT_EQ(test::runProgram(removal, {}), 0);
  }

  // The launch lock's file, which the removal holds to its end, stays beside the data.
  EXPECT_EQ(test::namesIn(root), (std::vector<std::string>{"data", "launch.lock"}));
  EXPECT_EQ(test::readUserKey(kKey), std::nullopt);
  const std::string aside = home / "AppData\\Local\\Norvaly\\Desinstalar Quilvera Do.exe.1.old";
  EXPECT_TRUE(test::readText(aside) == test::readText(QD_CRASH_REMOVAL_EXE));
  EXPECT_EQ(test::namesIn(temp), std::vector<std::string>{});

  test::installPhpStandin(runtime);  // the removal took the runtime away too
  install(2);
  EXPECT_FALSE(exists(aside));
  EXPECT_EQ(test::namesIn(home / "AppData\\Local\\Norvaly"), std::vector<std::string>{"QuilveraDo"});
}

TEST_F(RemovalExecutable, TheRemovalWithNobodyToAnswerYesChangesNothing) {
  test::writeText(root + "\\data\\quilvera_do.sqlite", "SQLite format 3");
  test::writeText(root + "\\secure\\licencia.lic", "QD-2025-ACME-0042");
  install(1);
  const auto installed = snapshot(home.path());
  const auto entry = test::readUserKey(kKey);
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE(installed.contains("Desktop\\Quilvéra Do v1.26.6.lnk"));

  // Without a screen the question box cannot be shown: that counts as No.
  ASSERT_EQ(test::runProgram(root + "\\Desinstalar Quilvera Do.exe", {}), 0);

  EXPECT_EQ(snapshot(home.path()), installed);
  EXPECT_EQ(test::readUserKey(kKey), entry);
}

}  // namespace
}  // namespace qd
