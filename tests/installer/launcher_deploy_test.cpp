#include "installer/launcher_deploy.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "common/files/crash_point.h"
#include "common/files/fs.h"
#include "common/install/server_record.h"
#include "common/process/process.h"
#include "common/base/text.h"
#include "common/base/sha256.h"
#include "installer/embedded.h"
#include "tests/launcher/fixture.h"
#include "tests/support/disk_ledger.h"
#include "tests/support/executable_resources.h"
#include "tests/support/php_standin.h"
#include "tests/support/program_image.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

using namespace std::chrono_literals;

const std::string& kImage = test::kProgramImage;
constexpr std::string_view kImageSha256 = test::kProgramImageSha256;
const ProgramImage kWhole{kImage, kImageSha256};

class InstallLauncherTest : public testing::Test {
 protected:
  test::ScratchDir dir;
  std::string root = dir / "Norvaly\\QuilveraDo";
  std::string app = dir / "Norvaly\\QuilveraDo\\versions\\app-v1.26.6-20260214-093005";
  std::string launcher = root + "\\Quilvera Do.exe";
  std::string icon = root + "\\Quilvera Do.ico";
  std::string versionedIcon = root + "\\Quilvera Do v1.26.6.ico";

  void SetUp() override { test::writeText(app + "\\assets\\Quilvera Do.ico", "icono nuevo"); }
};

TEST_F(InstallLauncherTest, WritesTheLauncherAndBothIcons) {
  test::writeText(root + "\\Quilvera Do v1.26.5.ico", "icono de antes");
  ASSERT_TRUE(installLauncher(root, app, kWhole).has_value());
  EXPECT_EQ(test::readText(launcher), kImage);
  EXPECT_EQ(test::readText(icon), "icono nuevo");
  EXPECT_EQ(test::readText(versionedIcon), "icono nuevo");
  EXPECT_EQ(test::readText(root + "\\Quilvera Do v1.26.5.ico"), "icono de antes");
  EXPECT_FALSE(exists(launcher + ".new"));
}

TEST_F(InstallLauncherTest, ARepairRewritesEverythingEvenOverReadOnlyFiles) {
  for (const std::string& file : {launcher, icon, versionedIcon}) {
    test::writeText(file, "viejo");
    test::makeReadOnly(file);
  }
  ASSERT_TRUE(installLauncher(root, app, kWhole).has_value());
  EXPECT_EQ(test::readText(launcher), kImage);
  EXPECT_EQ(test::readText(icon), "icono nuevo");
  EXPECT_EQ(test::readText(versionedIcon), "icono nuevo");
}

TEST_F(InstallLauncherTest, ADamagedImageIsRefusedWithNothingWritten) {
  std::string altered = kImage;
  altered[1000] ^= 1;
  std::string notPe = kImage;
  notPe[0] = 'Z';
  const struct {
    const char* what;
    ProgramImage image;
  } cases[] = {
      {"truncated", {std::string_view(kImage).substr(0, 1500), kImageSha256}},
      {"empty", {std::string_view(), kImageSha256}},
      {"one byte changed", {altered, kImageSha256}},
      {"no digest recorded", {kImage, ""}},
      // Whole by its record (sha256sum of "ZZ" and the same 2048 bytes), but no Windows program:
      // only the "MZ" check can refuse it.
      {"not an executable", {notPe, "1996c0a291152c8fe6761f495f90521ad14704d751d339b1cd4000e606be0f08"}},
  };
  test::writeText(launcher, "el launcher de antes");
  for (const auto& c : cases) {
    auto result = installLauncher(root, app, c.image);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().text, "launcher incompleto") << c.what;
    EXPECT_EQ(test::readText(launcher), "el launcher de antes") << c.what;
    EXPECT_FALSE(exists(launcher + ".new")) << c.what;
    EXPECT_FALSE(exists(icon)) << c.what;
  }
}

TEST_F(InstallLauncherTest, ALauncherThatCannotBeReplacedStopsBeforeTheIcons) {
  test::makeDirectory(launcher + ".new");  // the temporary file cannot be created
  auto result = installLauncher(root, app, kWhole);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text.find(launcher + ".new"), std::string::npos) << result.error().text;
  EXPECT_FALSE(exists(launcher));
  EXPECT_FALSE(exists(icon));
  EXPECT_FALSE(exists(versionedIcon));
}

TEST_F(InstallLauncherTest, AMissingApplicationIconFailsAfterTheLauncher) {
  test::removeTree(app + "\\assets");
  test::writeText(icon, "icono de antes");
  auto result = installLauncher(root, app, kWhole);
  ASSERT_FALSE(result.has_value());
  const std::string prefix = "no se encontró el icono de la aplicación: ";
  EXPECT_EQ(result.error().text.rfind(prefix, 0), 0u) << result.error().text;
  EXPECT_NE(result.error().text.find(app + "\\assets\\Quilvera Do.ico"), std::string::npos);
  EXPECT_TRUE(isNotExist(result.error()));
  EXPECT_EQ(test::readText(launcher), kImage);
  EXPECT_EQ(test::readText(icon), "icono de antes");
  EXPECT_FALSE(exists(versionedIcon));
}

TEST_F(InstallLauncherTest, AFailedIconCopyEndsTheStepWithItsError) {
  // The first copy fails (a folder holds the icon's name): the versioned icon is not tried.
  test::writeText(icon + "\\carpeta.txt", "una carpeta donde va el icono");
  auto first = installLauncher(root, app, kWhole);
  ASSERT_FALSE(first.has_value());
  EXPECT_NE(first.error().text.find(" a " + icon + ": "), std::string::npos) << first.error().text;
  EXPECT_EQ(test::readText(launcher), kImage);
  EXPECT_FALSE(exists(versionedIcon));

  // The second copy fails: the unversioned icon is already in place.
  test::removeTree(icon);
  test::writeText(versionedIcon + "\\carpeta.txt", "una carpeta donde va el icono");
  auto second = installLauncher(root, app, kWhole);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().text.find(" a " + versionedIcon + ": "), std::string::npos) << second.error().text;
  EXPECT_EQ(test::readText(icon), "icono nuevo");
  EXPECT_EQ(test::readText(versionedIcon + "\\carpeta.txt"), "una carpeta donde va el icono");
}

TEST(LauncherImage, IsTheBuiltLauncherByteForByteWithItsDigest) {
  const std::string built = test::readText(QD_LAUNCHER_EXE);
  ASSERT_GT(built.size(), 100'000u);
  EXPECT_TRUE(embedded::launcherImage() == built);
  auto hash = Sha256::create();
  ASSERT_TRUE(hash.has_value());
  ASSERT_TRUE(hash->add(built).has_value());
  EXPECT_EQ(embedded::launcherImageSha256(), hash->finishHex().value_or(""));
}

TEST_F(InstallLauncherTest, TheEmbeddedLauncherIsTheOneInstalled) {
  ASSERT_TRUE(installLauncher(root, app).has_value());
  EXPECT_TRUE(test::readText(launcher) == test::readText(QD_LAUNCHER_EXE));
}

TEST_F(InstallLauncherTest, ARunningLauncherIsRenamedAsideAndRemovedOnceItHasEnded) {
  // The stand-in as the running launcher: Windows will not replace or delete its file.
  test::installPhpStandin(root);
  ASSERT_TRUE(moveReplace(root + "\\php.exe", launcher));
  const std::vector<std::string> arguments{"-S", format("127.0.0.1:%d", test::unusedLoopbackPort())};
  auto running = startWatched(launcher, arguments, {});
  ASSERT_TRUE(running.has_value()) << running.error().text;

  std::vector<test::DiskLedger::Change> changes;
  Status installed;
  {
    test::DiskLedger ledger({root});
    installed = installLauncher(root, app, kWhole);
    changes = ledger.changes();
    EXPECT_EQ(ledger.faults(), std::vector<std::string>{});
  }
  const auto ended = endProcessIf(running->identity(), [](std::string_view) { return true; }, 10s);
  ASSERT_TRUE(installed.has_value()) << installed.error().text;
  EXPECT_EQ(test::readText(launcher), kImage);
  EXPECT_TRUE(exists(launcher + ".1.old"));
  EXPECT_EQ(test::readText(versionedIcon), "icono nuevo");
  // The shortcuts are without a launcher for one move only: the complete new one, written and
  // flushed before the old one stepped aside, takes the name in the very next change.
  const auto aside = std::ranges::find_if(changes, [&](const test::DiskLedger::Change& c) {
    return c.change == DiskChange::moved && c.path == launcher && c.other == launcher + ".1.old";
  });
  ASSERT_NE(aside, changes.end());
  ASSERT_NE(aside + 1, changes.end());
  EXPECT_EQ((aside + 1)->change, DiskChange::moved);
  EXPECT_EQ((aside + 1)->path, launcher + ".new");
  EXPECT_EQ((aside + 1)->other, launcher);

  ASSERT_TRUE(ended.has_value() && *ended);
  ASSERT_TRUE(installLauncher(root, app, kWhole).has_value());
  EXPECT_EQ(matchingFiles(root, "*.old").value_or(std::vector<std::string>{"?"}),
            std::vector<std::string>{});
  EXPECT_EQ(test::readText(launcher), kImage);
}

TEST_F(InstallLauncherTest, WhenTheNewLauncherCannotBeWrittenTheOldOneIsPutBack) {
  test::writeText(launcher, "el launcher de antes");
  test::makeDirectory(launcher + ".new");
  ASSERT_FALSE(installLauncher(root, app, kWhole).has_value());
  EXPECT_EQ(test::readText(launcher), "el launcher de antes");
  EXPECT_FALSE(exists(launcher + ".1.old"));
}

// Another program (a scanner) opens the new launcher without delete sharing once it is
// written: it cannot take the name, neither before the old one steps aside nor after.
HANDLE scannerHandle = INVALID_HANDLE_VALUE;

void scannerOpensTheNewLauncher(std::string_view point, std::string_view subject) {
  if (point != "written" || scannerHandle != INVALID_HANDLE_VALUE) return;
  scannerHandle = CreateFileW(toWide(std::string(subject) + ".new").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST_F(InstallLauncherTest, WhenTheNewLauncherCannotTakeTheNameTheOldOneIsPutBack) {
  test::writeText(launcher, "el launcher de antes");
  setCrashHook(&scannerOpensTheNewLauncher);
  const auto installed = installLauncher(root, app, kWhole);
  setCrashHook(nullptr);
  ASSERT_NE(scannerHandle, INVALID_HANDLE_VALUE);
  CloseHandle(std::exchange(scannerHandle, INVALID_HANDLE_VALUE));
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().text.find(launcher + ".new"), std::string::npos) << installed.error().text;
  EXPECT_EQ(test::readText(launcher), "el launcher de antes");
  EXPECT_FALSE(exists(launcher + ".1.old"));
  EXPECT_FALSE(exists(icon));
}

// An update while the user's launcher waits for it, as every launch does while an installer
// holds the launch lock: the new launcher takes the running one's place, the waiting one starts
// nothing until the update is done and then opens the application, and the next launch is the
// new one. (No readiness bound can run out meanwhile: a launch waits for the lock as long as
// its holder lives.)
TEST(LauncherUpdate, CompletesWhileALauncherWaitsAndTheNextLaunchRunsTheNewLauncher) {
  test::ScratchInstallation installation;
  const std::string edge = installation.installEdge(installation.home / "Program Files (x86)");
  const std::string launcher = installation.root + "\\Quilvera Do.exe";
  const std::string built = test::readText(QD_LAUNCHER_EXE);
  test::writeText(launcher, built);
  auto taken = holdLaunches(installation.root, 0ms);
  ASSERT_TRUE(taken && taken->held());
  std::optional<FileLock> update(std::move(*taken));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = L"\"" + toWide(launcher) + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  CloseHandle(process.hThread);

  // The new build: the same program with a marker after its end, and its own digest.
  const std::string newer = built + "nueva versión";
  auto hash = Sha256::create();
  ASSERT_TRUE(hash.has_value() && hash->add(newer).has_value());
  const std::string digest = hash->finishHex().value_or("");
  const std::string app = installation.app;
  test::writeText(app + "\\assets\\Quilvera Do.ico", "icono");
  const auto installed = installLauncher(installation.root, app, {newer, digest});
  ASSERT_TRUE(installed.has_value()) << installed.error().text;
  EXPECT_TRUE(test::readText(launcher) == newer);
  // A launch that went on beside the lock would have started PHP well within this time; one
  // that waits starts nothing however long the update takes.
  Sleep(3000);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_TIMEOUT);  // it is waiting
  EXPECT_EQ(test::readPhpStandinRuns(installation.runtime).size(), 0u);
  update.reset();

  // The waiting launcher goes on and opens the application.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
  CloseHandle(process.hProcess);
  EXPECT_EQ(test::waitForPhpStandinRuns(edge, 1).size(), 1u);
  EXPECT_TRUE(exists(launcher + ".1.old"));

  // The next launch is the new file; it reuses the server and clears the old launcher away.
  EXPECT_EQ(test::runProgram(launcher, {}), 0);
  EXPECT_EQ(test::waitForPhpStandinRuns(edge, 2).size(), 2u);
  EXPECT_EQ(test::readPhpStandinRuns(installation.runtime).size(), 1u);
  EXPECT_FALSE(exists(launcher + ".1.old"));
}

}  // namespace
}  // namespace qd::installer
