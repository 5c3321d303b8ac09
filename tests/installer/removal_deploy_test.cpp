/*
 * Runs registerRemoval on a scratch root and reads back the program file and the uninstall entry
 * it leaves. The image is checked against its digest first, so a damaged one leaves neither; a
 * good one is written, and the entry then points to it and counts its size. Copies put aside by
 * earlier removals are cleared on the way. A last test compares the embedded image with the
 * removal program that was built.
 */
#include "installer/removal_deploy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "common/base/sha256.h"
#include "common/base/text.h"
#include "installer/embedded.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/program_image.h"
#include "tests/support/scratch.h"
#include "tests/support/user_registry.h"

namespace qd::installer {
namespace {

constexpr std::string_view kKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvalyGrupo.QuilveraDo";

const std::string& kImage = test::kProgramImage;
constexpr std::string_view kImageSha256 = test::kProgramImageSha256;

class RegisterRemovalTest : public testing::Test {
 protected:
  // registerRemoval takes no key name, so these tests write the same key as an installation would;
  // the guard covers it for each of them.
  test::UserKeyGuard guard{std::string(kKey)};
  test::ScratchDir dir;
  std::string root = dir / "Norvaly\\QuilveraDo";
  std::string program = root + "\\Desinstalar Quilvera Do.exe";
  test::FixedClock clock;

  void SetUp() override { test::writeText(root + "\\data\\base.sqlite", std::string(2000, 'd')); }
};

TEST_F(RegisterRemovalTest, WritesTheProgramThenAnEntryThatCountsIt) {
  ASSERT_TRUE(registerRemoval(root, clock, {kImage, kImageSha256}));
  EXPECT_EQ(test::readText(program), kImage);
  const auto entry = test::readUserKey(kKey);
  ASSERT_TRUE(entry.has_value());
  // The path contains spaces, so without the quotes the command line would be split inside the
  // file name.
  EXPECT_EQ(entry->at("UninstallString"), test::RegistryData("\"" + program + "\""));
  EXPECT_EQ(entry->at("InstallDate"), test::RegistryData("20260214"));
  // The size is in units of 1,024 bytes: 4,050 / 1,024 is 3.96, and the fraction is not cut off.
  // The data alone, 2,000 bytes, could not reach 4.
  EXPECT_EQ(entry->at("EstimatedSize"), test::RegistryData(std::uint32_t{4}));  // 2,000 + 2,050 bytes
}

// Removals put themselves aside beside the root; the installation after them deletes those
// that have ended, and leaves one that still runs (held open here, as Windows holds a running
// program's file) and anything else there.
TEST_F(RegisterRemovalTest, DeletesTheRemovalProgramsThatEarlierRemovalsPutAside) {
  const std::string aside = dir / "Norvaly\\Desinstalar Quilvera Do.exe";
  test::writeText(aside + ".1.old", "MZ terminado");
  test::writeText(aside + ".3.old", "MZ en marcha");
  test::writeText(dir / "Norvaly\\Desinstalar Quilvera Do.exe.old", "no es una copia apartada");
  // Without FILE_SHARE_DELETE Windows refuses to delete the file while this handle is open, though
  // others may still read it.
  const HANDLE running = CreateFileW(toWide(aside + ".3.old").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  const Status registered = registerRemoval(root, clock, {kImage, kImageSha256});
  // Closed before the assertion, which returns from the test when it fails and would leave the
  // file locked in the scratch folder.
  CloseHandle(running);
  ASSERT_TRUE(registered) << registered.error().text;
  EXPECT_FALSE(exists(aside + ".1.old"));
  EXPECT_EQ(test::readText(aside + ".3.old"), "MZ en marcha");
  EXPECT_TRUE(exists(dir / "Norvaly\\Desinstalar Quilvera Do.exe.old"));
}

TEST_F(RegisterRemovalTest, ADamagedImageIsRefusedWithNothingWrittenAndNoEntry) {
  // One flipped bit keeps the length, so only the digest can tell; the second case is cut to 1,000
  // bytes.
  std::string altered = kImage;
  altered[100] ^= 1;
  for (const ProgramImage& image : {ProgramImage{altered, kImageSha256},
                                    ProgramImage{std::string_view(kImage).substr(0, 1000), kImageSha256},
                                    ProgramImage{kImage, ""}}) {
    const Status registered = registerRemoval(root, clock, image);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().text, "desinstalador incompleto");
    EXPECT_FALSE(exists(program));
    EXPECT_EQ(test::readUserKey(kKey), std::nullopt);
  }
}

TEST(RemovalImage, IsTheBuiltRemovalProgramByteForByteWithItsDigest) {
  const std::string built = test::readText(QD_REMOVAL_EXE);
  // Without this floor, an empty or missing built file would compare equal to an empty embedded
  // image.
  ASSERT_GT(built.size(), 100'000u);
  EXPECT_TRUE(embedded::removalImage() == built);
  auto hash = Sha256::create();
  ASSERT_TRUE(hash.has_value());
  ASSERT_TRUE(hash->add(built).has_value());
  EXPECT_EQ(embedded::removalImageSha256(), hash->finishHex().value_or(""));
}

}  // namespace
}  // namespace qd::installer
