#include "launcher/open.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/desktop/desktop.h"
#include "tests/launcher/fixture.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/zip_samples.h"

namespace qd::launcher {
namespace {

using test::ShellCall;

// The host in kAddress is derived from this key, as the second check of OwnHostNameTest confirms:
// a new key needs a new host there too.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kAddress =
    "http://quilvera-904f34db64e95a57658a01cb4cd1b812.localhost:8790/?clave=" + kKey;

class OpenAppTest : public test::LauncherTest {
 protected:
  std::vector<std::string> edgeArguments(const std::string& folder) {
    return {folder + "\\msedge.exe", "--app=" + kAddress, "--start-maximized"};
  }
  // Hides the `desktop` of LauncherTest, which launch() would still use. The tests here pass this
  // one to openApp and read their shell calls from it.
  test::RecordingDesktop desktop;
  const ShellCall shellOpen{"open", kAddress, "", "", 1};
};

// Which Edge is started, or whether the shell opens the address, as the folders stand.
struct BrowserChoice {
  // Free prose: caseName makes the test's name of it, as GoogleTest admits no spaces there.
  std::string what;
  // Lays out the folders; returns what must live until the choice is made.
  std::function<std::shared_ptr<void>(test::LauncherTest&)> arrange;
  const char* chosen;  // below home: the folder whose msedge.exe starts; nullptr: the shell
};

class BrowserChoiceTest : public OpenAppTest, public testing::WithParamInterface<BrowserChoice> {};

TEST_P(BrowserChoiceTest, OpensTheApplicationOnce) {
  // Keeps alive what the case returned, such as a ScopedEnv. Dropping the result would end the
  // changed environment before openApp reads it.
  const auto held = GetParam().arrange(*this);
  ASSERT_TRUE(openApp(8790, kKey, desktop).has_value());
  const std::string x86 = home / "Program Files (x86)\\Microsoft\\Edge\\Application";
  const std::string native = home / "Program Files\\Microsoft\\Edge\\Application";
  if (GetParam().chosen == nullptr) {
    EXPECT_EQ(desktop.starts, std::vector<ShellCall>{shellOpen});
  } else {
    const std::string chosen = home / GetParam().chosen;
    // Edge runs as a process of its own, so its record may come after openApp has returned: hence
    // the wait.
    const auto runs = test::waitForPhpStandinRuns(chosen, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv, edgeArguments(chosen));
    EXPECT_EQ(runs[0].showWindow, "0");
    EXPECT_EQ(runs[0].standardInput, "device");
    EXPECT_EQ(runs[0].console, "none");
    EXPECT_TRUE(desktop.starts.empty());
  }
  // The other folder's Edge, if there is one, was left alone.
  for (const std::string& folder : {x86, native}) {
    // With the shell chosen, neither folder is skipped, so no Edge may have run at all.
    if (GetParam().chosen == nullptr || folder != home / GetParam().chosen) {
      EXPECT_TRUE(test::readPhpStandinRuns(folder).empty()) << folder;
    }
  }
}

const char* const kX86Edge = "Program Files (x86)\\Microsoft\\Edge\\Application";
const char* const kNativeEdge = "Program Files\\Microsoft\\Edge\\Application";

INSTANTIATE_TEST_SUITE_P(Table, BrowserChoiceTest, testing::Values(
    BrowserChoice{"Program Files (x86) first",
                  [](test::LauncherTest& t) {
                    t.installEdge(t.home / "Program Files (x86)");
                    t.installEdge(t.home / "Program Files");
                    return std::shared_ptr<void>();
                  },
                  kX86Edge},
    BrowserChoice{"Program Files when the other folder lacks it",
                  [](test::LauncherTest& t) {
                    t.installEdge(t.home / "Program Files");
                    return std::shared_ptr<void>();
                  },
                  kNativeEdge},
    BrowserChoice{"an unset ProgramFiles(x86) is skipped",
                  [](test::LauncherTest& t) {
                    t.installEdge(t.home / "Program Files (x86)");
                    t.installEdge(t.home / "Program Files");
                    // Edge is in both folders, so the choice of the second shows that the first is
                    // found through the variable and not by its usual place.
                    return std::shared_ptr<void>(std::make_shared<test::ScopedEnv>("ProgramFiles(x86)", std::nullopt));
                  },
                  kNativeEdge},
    BrowserChoice{"an empty ProgramFiles(x86) is skipped",
                  [](test::LauncherTest& t) {
                    t.installEdge(t.home / "Program Files (x86)");
                    t.installEdge(t.home / "Program Files");
                    return std::shared_ptr<void>(std::make_shared<test::ScopedEnv>("ProgramFiles(x86)", ""));
                  },
                  kNativeEdge},
    BrowserChoice{"an Edge that cannot start is passed over",
                  [](test::LauncherTest& t) {
                    // The file exists but is plain text, so starting it fails: finding msedge.exe
                    // is not enough, and the next folder has its turn.
                    test::writeText(t.home / "Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", "roto");
                    t.installEdge(t.home / "Program Files");
                    return std::shared_ptr<void>();
                  },
                  kNativeEdge},
    BrowserChoice{"without Edge the shell opens the address",
                  [](test::LauncherTest&) { return std::shared_ptr<void>(); }, nullptr}),
    [](const testing::TestParamInfo<BrowserChoice>& info) { return test::caseName(info.param.what); });

// The application derives the same name from the same key (tests/app: RouterTest).
TEST(OwnHostNameTest, IsTheNameTheApplicationAdmits) {
  // 64 hexadecimal digits of key give 32 in the name. The values are written out, so a change of
  // the derivation on this side alone fails here.
  EXPECT_EQ(ownHostName("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
            "quilvera-5895129cf6a0e5d7a71a74e2e8d742e0.localhost");
  EXPECT_EQ(ownHostName(kKey), "quilvera-904f34db64e95a57658a01cb4cd1b812.localhost");
}

TEST_F(OpenAppTest, TheShellsFailureIsTheError) {
  // One folder has no Edge and the other a broken one, which leaves only the shell.
  test::writeText(home / "Program Files\\Microsoft\\Edge\\Application\\msedge.exe", "roto");
  // ShellExecuteW reports success with values above 32, so 31 is a failure. The call is recorded
  // all the same, and just once: it is not tried again.
  desktop.shellResult = shellExecuteResult(31);
  const auto opened = openApp(8790, kKey, desktop);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "ShellExecuteW devolvió 31");
  EXPECT_EQ(desktop.starts, std::vector<ShellCall>{shellOpen});
}

}  // namespace
}  // namespace qd::launcher
