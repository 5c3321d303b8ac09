#include "common/install/launch_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>

#include "common/base/path.h"
#include "common/files/fs.h"
#include "common/files/security.h"
#include "common/install/server_record.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using namespace std::chrono_literals;

class LaunchLockTest : public testing::Test {
 protected:
  test::ScratchDir home;
  std::string root = home / "AppData\\Local\\Norvaly\\QuilveraDo";
  std::string lockFile = joinPath(root, kLaunchLockFile);

  void SetUp() override { test::makeDirectory(root); }
};

std::string flipped(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::islower(byte)) c = static_cast<char>(std::toupper(byte));
    else if (std::isupper(byte)) c = static_cast<char>(std::tolower(byte));
  }
  return text;
}

bool canTake(const std::string& root) {
  const auto lock = holdLaunches(root, 0ms);
  return lock && lock->held();
}

// The lock is the file, not the text of its path: a root spelled in other letters (as the
// environment or a shortcut may give it) meets the same holder. Every handle counts alone,
// so a second program, or a second taker in this one, waits until the first lets go.
TEST_F(LaunchLockTest, OneHolderAtATimeHoweverTheRootIsSpelled) {
  ASSERT_NE(flipped(root), root);
  {
    const auto first = holdLaunches(root, 0ms);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    ASSERT_TRUE(first->held());
    EXPECT_FALSE(canTake(root));
    EXPECT_FALSE(canTake(flipped(root)));
    EXPECT_FALSE(canTake(root + "\\"));
    // A bounded wait runs out while the holder stays.
    const auto waited = holdLaunches(flipped(root), 300ms);
    ASSERT_TRUE(waited.has_value()) << waited.error().text;
    EXPECT_FALSE(waited->held());
  }
  EXPECT_TRUE(canTake(flipped(root)));
  EXPECT_TRUE(canTake(root));
}

// Where the file cannot be made or opened (here a folder of its name, as a broken root could
// hold), the lock fails at once, naming the file: no program waits for ever, or goes on
// without it.
TEST_F(LaunchLockTest, AFolderWhereTheFileBelongsFailsNamingIt) {
  test::makeDirectory(lockFile);
  const auto lock = holdLaunches(root, 10s);
  ASSERT_FALSE(lock.has_value());
  EXPECT_NE(lock.error().text.find(lockFile), std::string::npos) << lock.error().text;
  EXPECT_NE(lock.error().code, 0u);

  test::RecordingDesktop desktop;
  test::FixedClock clock;
  const auto waited = waitForLaunchLock(root, desktop, clock, "esperando");
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().text, lock.error().text);
  EXPECT_TRUE(desktop.reports.empty());
  EXPECT_EQ(lockUnavailableText(waited.error()),
            "No se pudo comprobar que no haya otra instalación, desinstalación o apertura de "
            "Quilvéra Do en curso. No se cambió nada.\n\n" + lock.error().text);
}

// The file is made with an access list of the user's alone, nothing inherited: another
// account can neither open it to hold the lock nor lock it to keep the user out. Wine neither
// keeps nor enforces the list a file is made with (it reports one made from the Unix mode),
// so this is proven by the Windows test kit.
TEST_F(LaunchLockTest, TheFileIsMadeForTheUserAlone) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine does not keep the access list a file is made with";
  }
  ASSERT_TRUE(canTake(root));
  const auto sid = currentUserSid();
  ASSERT_TRUE(sid.has_value()) << sid.error().text;
  const auto descriptor = securityDescriptor(lockFile);
  ASSERT_TRUE(descriptor.has_value()) << descriptor.error().text;
  EXPECT_NE(descriptor->find("D:P(A;;FA;;;" + *sid + ")"), std::string::npos) << *descriptor;
  const std::vector<std::string> trusted{*sid};
  EXPECT_EQ(untrustedWriters(descriptor->substr(descriptor->find("D:")), trusted),
            std::vector<std::string>{});
}

// While another holds it, the wait says why in a window from its first second on; the user
// may close it, and then nothing is held; once the holder lets go, it is taken.
TEST_F(LaunchLockTest, TheWaitShowsItsWindowAfterASecondAndEndsWhenItIsClosed) {
  const auto other = holdLaunches(root, 0ms);
  ASSERT_TRUE(other && other->held());
  test::RecordingDesktop desktop;
  test::FixedClock clock;
  clock.tickStep = 400;
  desktop.closeAfterPolls = 1;
  bool told = false;
  const auto waited = waitForLaunchLock(root, desktop, clock, "esperando", [&] { told = true; });
  ASSERT_TRUE(waited.has_value()) << waited.error().text;
  EXPECT_FALSE(waited->has_value());
  EXPECT_TRUE(told);
  ASSERT_FALSE(desktop.reports.empty());
  EXPECT_EQ(desktop.reports.front().text, "esperando");
  EXPECT_FALSE(desktop.progressOpen);
  EXPECT_FALSE(canTake(root));  // still the other's
}

}  // namespace
}  // namespace qd
