#include "launcher/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/desktop/desktop.h"
#include "common/files/fs.h"
#include "common/install/launch_lock.h"
#include "common/net/net.h"
#include "common/process/process.h"
#include "common/install/server_record.h"
#include "common/base/text.h"
#include "launcher/open.h"
#include "tests/launcher/fixture.h"
#include "tests/support/recording_desktop.h"

namespace qd::launcher {
namespace {

using namespace std::chrono_literals;
using test::Box;

// Beyond the readiness wait, what a launch spends before it: files checked, PHP started.
constexpr auto kHealthCheckAndStart = 3s;

std::string errorBox(std::string_view error) {
  return "No pudo abrirse el sistema.\n\n" + std::string(error) +
         "\n\nEjecute nuevamente el instalador para reparar.";
}

class RunTest : public test::LauncherTest {
 protected:
  void run() { runLauncher(launch(network)); }
  // The address with the key that the launcher gave the server it started last.
  std::string keyedAddress() {
    const auto record = readServerRecord(root + "\\runtime\\server-1.26.6.txt");
    if (!record) return "(no record)";
    return appAddress(record->port, record->key).value_or("(no address)");
  }
  std::string recordFile = root + "\\runtime\\server-1.26.6.txt";
};

// A clock whose tick count also moves on by `step` at every reading, for as long as the test
// wants: hours can go by for a waiting launch in a moment.
class RacingClock final : public Clock {
 public:
  std::atomic<std::uint64_t> step{0};
  LocalTime now() const override { return {}; }
  std::uint64_t ticksMs() const override { return real_.ticksMs() + (gone_ += step); }

 private:
  SystemClock real_;
  mutable std::atomic<std::uint64_t> gone_{0};
};

// Holds the launch lock on a thread of its own, as an installer or a removal does, until
// release().
class LockHolder {
 public:
  explicit LockHolder(const std::string& root)
      : thread_([this, root] {
          const auto lock = holdLaunches(root);
          held_ = lock && lock->held();
          taken_ = true;
          while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }) {
    while (!taken_) std::this_thread::yield();
  }
  ~LockHolder() { release(); }
  bool held() const { return held_; }
  void release() {
    released_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> taken_ = false, held_ = false, released_ = false;
  std::thread thread_;
};

// Waits (20 s at most) until `desktop` has been shown `count` progress reports.
bool waitForReports(const test::RecordingDesktop& desktop, int count) {
  for (int waited = 0; desktop.progressCalls.value < count && waited < 2000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return desktop.progressCalls.value >= count;
}

TEST_F(RunTest, OpensTheApplicationWithTheKeyOnTheServersPortAndShowsNothing) {
  const std::string edge = installEdge(home / "Program Files (x86)");
  const std::uint16_t port = ports[0];
  run();
  EXPECT_TRUE(desktop.boxes.empty());
  const std::string address = keyedAddress();
  EXPECT_TRUE(address.starts_with("http://quilvera-")) << address;
  EXPECT_TRUE(address.ends_with(format(".localhost:%d/?clave=%s", port, readServerRecord(recordFile).value_or(ServerRecord{}).key))) << address;
  const auto opened = test::waitForPhpStandinRuns(edge, 1);
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_GE(opened[0].argv.size(), 2u);
  EXPECT_EQ(opened[0].argv[1], "--app=" + address);
}

TEST_F(RunTest, AServerAlreadyRunningIsOpenedAtOnce) {
  run();
  run();
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
  ASSERT_EQ(desktop.starts.size(), 2u);
  EXPECT_EQ(desktop.starts.at(1).file, keyedAddress());
}

TEST_F(RunTest, TwoLaunchesAtOnceLeaveOneServer) {
  // Both launches are made to meet the lock, and each shows that it waited, before either goes on.
  LockHolder holder(root);
  RacingClock clock;
  clock.step = 1000;
  test::RecordingDesktop first, second;
  std::thread a([&] { runLauncher({network, first, clock, ports.range()}); });
  std::thread b([&] { runLauncher({network, second, clock, ports.range()}); });
  EXPECT_TRUE(waitForReports(first, 1));
  EXPECT_TRUE(waitForReports(second, 1));
  clock.step = 0;
  holder.release();
  a.join();
  b.join();

  ASSERT_FALSE(first.reports.empty());
  ASSERT_FALSE(second.reports.empty());
  EXPECT_EQ(first.reports.front().text, std::string(kWaitingForLockText));
  EXPECT_EQ(second.reports.front().text, std::string(kWaitingForLockText));
  EXPECT_TRUE(first.boxes.empty());
  EXPECT_TRUE(second.boxes.empty());
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
  ASSERT_EQ(first.starts.size(), 1u);
  ASSERT_EQ(second.starts.size(), 1u);
  EXPECT_EQ(first.starts[0].file, second.starts[0].file);
}

TEST_F(RunTest, ALaunchWaitsForAnInstallerWithoutATimeLimitAndStartsNothingMeanwhile) {
  LockHolder installer(root);
  ASSERT_TRUE(installer.held());
  RacingClock clock;
  clock.step = 60'000;  // a minute at every reading: hours go by while the launch waits
  std::thread launch([&] { runLauncher({network, desktop, clock, ports.range()}); });
  // Many retries after the first window: a launch that read this clock for a time limit would
  // have seen hours go by.
  EXPECT_TRUE(waitForReports(desktop, 8));
  // A launch that went on would have recorded its server before its next retry of the lock.
  EXPECT_FALSE(exists(recordFile));
  EXPECT_FALSE(exists(portFile));
  EXPECT_FALSE(exists(serverLog));
  clock.step = 0;
  installer.release();
  launch.join();

  ASSERT_FALSE(desktop.reports.empty());
  EXPECT_EQ(desktop.reports.front().text, std::string(kWaitingForLockText));
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_EQ(desktop.starts.size(), 1u);
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
}

TEST_F(RunTest, ClosingTheWaitingWindowEndsTheLaunchWithoutStartingAnything) {
  LockHolder installer(root);
  ASSERT_TRUE(installer.held());
  RacingClock clock;
  clock.step = 1000;
  desktop.closeAfterPolls = 2;  // the user closes the window once it has shown for a while
  std::atomic<bool> ended = false;
  std::thread launch([&] {
    runLauncher({network, desktop, clock, ports.range()});
    ended = true;
  });
  for (int waited = 0; !ended && waited < 1000; ++waited) std::this_thread::sleep_for(20ms);
  // Given up while the installer still works: nothing started, nothing to see, no box.
  EXPECT_TRUE(ended);
  installer.release();  // a launch that kept waiting goes on now, and the checks below see it
  launch.join();
  ASSERT_FALSE(desktop.reports.empty());
  EXPECT_EQ(desktop.reports.front().text, std::string(kWaitingForLockText));
  EXPECT_FALSE(desktop.progressOpen);
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_TRUE(desktop.starts.empty());
  EXPECT_FALSE(exists(recordFile));
  EXPECT_TRUE(test::readAllPhpStandinRuns(runtime).empty());
}

// The desktop of a user who closes the launch's waiting window just as the installer it
// waits for finishes: the close comes first, the lock is free a moment later.
class ClosedAsTheInstallerFinishes final : public Desktop {
 public:
  ClosedAsTheInstallerFinishes(test::RecordingDesktop& seen, LockHolder& installer)
      : seen_(seen), installer_(installer) {}
  void message(std::string_view title, std::string_view text, unsigned style) override {
    seen_.message(title, text, style);
  }
  bool ask(std::string_view title, std::string_view text) override { return seen_.ask(title, text); }
  Status shellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                      std::string_view directory, int showCommand) override {
    return seen_.shellExecute(verb, file, parameters, directory, showCommand);
  }
  void shellChangeNotify(long event, unsigned flags) override { seen_.shellChangeNotify(event, flags); }
  void progress(std::string_view text, std::uint64_t done, std::uint64_t total) override {
    seen_.progress(text, done, total);
  }
  void closableProgress(std::string_view text) override {
    seen_.closableProgress(text);
    closed_ = true;
    installer_.release();
  }
  bool progressDismissed() override { return closed_; }
  void endProgress() override { seen_.endProgress(); }

 private:
  test::RecordingDesktop& seen_;
  LockHolder& installer_;
  bool closed_ = false;
};

TEST_F(RunTest, AWaitingWindowClosedBeforeTheLockIsFreeStartsNothing) {
  LockHolder installer(root);
  ASSERT_TRUE(installer.held());
  RacingClock clock;
  clock.step = 1000;
  ClosedAsTheInstallerFinishes user(desktop, installer);
  runLauncher({network, user, clock, ports.range()});
  // The user gave the launch up before it had the lock: no server, no browser.
  ASSERT_FALSE(desktop.reports.empty());
  EXPECT_TRUE(desktop.starts.empty());
  EXPECT_FALSE(exists(recordFile));
  EXPECT_TRUE(test::readAllPhpStandinRuns(runtime).empty());
}

TEST_F(RunTest, WithEveryPortOfTheRangeTakenTheApplicationStillOpens) {
  test::CrowdedNetwork crowded;
  crowded.rangeTaken = true;
  runLauncher(launch(crowded));
  EXPECT_TRUE(desktop.boxes.empty());
  ASSERT_EQ(desktop.starts.size(), 1u);
  EXPECT_EQ(desktop.starts[0].file, keyedAddress());
}

TEST_F(RunTest, AHungServerGivesItsBoxWithinTheBoundAndHoldsUpNoInstallerLonger) {
  test::setPhpServerScript(runtime, "delay 600000\n");  // accepts, never answers
  const auto begun = std::chrono::steady_clock::now();
  std::thread launch([&] { run(); });
  // The launch holds the lock once it has started its server; an update comes meanwhile.
  for (int waited = 0; !exists(recordFile) && waited < 2000; ++waited) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(exists(recordFile));
  const auto update = holdLaunches(root);
  const auto updateGotIt = std::chrono::steady_clock::now() - begun;
  launch.join();

  EXPECT_TRUE(update && update->held());
  EXPECT_LE(updateGotIt, kReadinessWait + kHealthCheckAndStart);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text, errorBox("el servidor local no respondió; revise " + serverLog));
  ASSERT_FALSE(desktop.reports.empty());
  EXPECT_EQ(desktop.reports.front().text, std::string(kStartingText));
}

// A lock that cannot be had at all (here a folder where its file belongs) is answered as the
// installer and the removal answer it: nothing is started, and the box says why.
TEST_F(RunTest, ALaunchLockThatCannotBeHadEndsInItsBoxWithNothingStarted) {
  const std::string lockFile = root + "\\" + std::string(kLaunchLockFile);
  test::makeDirectory(lockFile);
  run();
  ASSERT_EQ(desktop.boxes.size(), 1u);
  const std::string sentence = lockUnavailableText(Error{});
  EXPECT_TRUE(desktop.boxes[0].text.starts_with(sentence)) << desktop.boxes[0].text;
  EXPECT_NE(desktop.boxes[0].text.find(lockFile, sentence.size()), std::string::npos) << desktop.boxes[0].text;
  EXPECT_EQ(desktop.boxes[0].style, 0x10u);
  EXPECT_TRUE(desktop.starts.empty());
  EXPECT_FALSE(exists(recordFile));
  EXPECT_TRUE(test::readAllPhpStandinRuns(runtime).empty());
}

TEST_F(RunTest, LaunchersPutAsideByAnUpdateAreRemoved) {
  test::writeText(root + "\\Quilvera Do.exe.1.old", "MZ antiguo");
  test::writeText(root + "\\Quilvera Do.exe.2.old", "MZ más antiguo");
  run();
  EXPECT_FALSE(exists(root + "\\Quilvera Do.exe.1.old"));
  EXPECT_FALSE(exists(root + "\\Quilvera Do.exe.2.old"));
}

TEST_F(RunTest, AMissingFileEndsInOneErrorBoxAndNoBrowser) {
  test::removeTree(app + "\\router.php");
  run();
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{{"Quilvéra Do v1.26.6",
      errorBox("falta un archivo de la instalación: " + app + "\\router.php"), 0x10}}));
  EXPECT_TRUE(desktop.starts.empty());
}

TEST_F(RunTest, TheShellsFailureEndsInOneErrorBox) {
  desktop.shellResult = shellExecuteResult(31);
  run();
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      {"Quilvéra Do v1.26.6", errorBox("ShellExecuteW devolvió 31"), 0x10}}));
}

}  // namespace
}  // namespace qd::launcher
