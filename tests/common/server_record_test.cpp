#include "common/server_record.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/path.h"
#include "common/process.h"
#include "common/text.h"
#include "tests/support/php_standin.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::ScratchDir;

const std::string kKey(64, 'a');

TEST(ServerRecord, WritesNamedLinesAndReadsThemBack) {
  const ServerRecord record{4242, 133500000000000000ull, "C:\\Usuarios\\Ana\\php.exe", 8788,
                            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
  const std::string text = formatServerRecord(record);
  EXPECT_EQ(text,
            "pid=4242\r\nstarted=133500000000000000\r\nimage=C:\\Usuarios\\Ana\\php.exe\r\n"
            "port=8788\r\nkey=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\r\n");
  EXPECT_EQ(parseServerRecord(text), record);
}

TEST(ServerRecord, ADamagedRecordNamesNothing) {
  const std::string good = "pid=1\r\nstarted=2\r\nimage=C:\\p\\php.exe\r\nport=8787\r\nkey=" + kKey + "\r\n";
  ASSERT_TRUE(parseServerRecord(good).has_value());
  const std::string damaged[] = {
      "",
      good.substr(0, good.size() - 2),                       // last line unfinished
      good + "extra=1\r\n",                                  // more than a record
      "pid=0\r\nstarted=2\r\nimage=C:\\p\\php.exe\r\nport=8787\r\nkey=" + kKey + "\r\n",
      "pid=-1\r\nstarted=2\r\nimage=C:\\p\\php.exe\r\nport=8787\r\nkey=" + kKey + "\r\n",
      "pid=1\r\nstarted=0\r\nimage=C:\\p\\php.exe\r\nport=8787\r\nkey=" + kKey + "\r\n",
      "pid=1\r\nstarted=2\r\nimage=\r\nport=8787\r\nkey=" + kKey + "\r\n",
      "pid=1\r\nstarted=2\r\nimage=C:\\p\\php.exe\r\nport=80\r\nkey=" + kKey + "\r\n",
      "pid=1\r\nstarted=2\r\nimage=C:\\p\\php.exe\r\nport=65536\r\nkey=" + kKey + "\r\n",
      "pid=1\r\nstarted=2\r\nimage=C:\\p\\php.exe\r\nport=8787\r\nkey=" + kKey.substr(1) + "\r\n",
      "pid=1\r\nstarted=2\r\nimage=C:\\p\\php.exe\r\nport=8787\r\nkey=" + std::string(64, 'A') + "\r\n",
      "started=2\r\npid=1\r\nimage=C:\\p\\php.exe\r\nport=8787\r\nkey=" + kKey + "\r\n",  // order
      "pid=1\nstarted=2\nimage=C:\\p\\php.exe\nport=8787\nkey=" + kKey + "\n",            // LF only
      "pid =1\r\nstarted=2\r\nimage=C:\\p\\php.exe\r\nport=8787\r\nkey=" + kKey + "\r\n",
  };
  for (const std::string& text : damaged) EXPECT_FALSE(parseServerRecord(text).has_value()) << text;
}

TEST(ServerRecord, OnlyAPhpExeInsideTheRootsRuntimeFolderIsOurs) {
  const std::string root = "C:\\Users\\Ana\\AppData\\Local\\Norvaly\\QuilveraDo";
  const struct {
    std::string image;
    bool ours;
  } cases[] = {
      {root + "\\runtime\\php-v1.26.6\\php.exe", true},
      {root + "\\RUNTIME\\php\\PHP.EXE", true},
      {root + "\\runtime\\php-v1.26.6\\..\\php\\php.exe", true},
      {root + "\\runtime\\php-v1.26.6\\php-cgi.exe", false},
      {root + "\\runtime\\php-v1.26.6\\..\\..\\otra\\php.exe", false},
      {root + "\\versions\\app\\php.exe", false},
      {root + "\\runtime2\\php\\php.exe", false},
      {"C:\\php\\php.exe", false},
      {"runtime\\php\\php.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOurRuntimeImage(root, c.image), c.ours) << c.image;
}

// A server of ours started the way the launcher starts one, and its record.
class OwnServerTest : public testing::Test {
 protected:
  ServerRecord startServer(std::string_view dir, std::uint16_t port) {
    test::installPhpStandin(dir);
    const std::vector<std::string> arguments{"-S", format("127.0.0.1:%d", port)};
    auto started = startWatched(joinPath(dir, "php.exe"), arguments, {});
    EXPECT_TRUE(started.has_value()) << started.error().text;
    if (!started) return {};
    const ServerRecord record{started->identity().pid, started->identity().started,
                              joinPath(dir, "php.exe"), port, kKey};
    started_.push_back(started->identity());
    return record;
  }
  static bool runs(const ServerRecord& record) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, record.pid);
    if (process == nullptr) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
  }
  // By their identities, not by what they recorded: a stand-in that has not yet got as far as
  // its record would otherwise outlive the test and hold its output open.
  void TearDown() override {
    for (const ProcessIdentity& id : started_) {
      (void)endProcessIf(id, [](std::string_view) { return true; }, 10s);
    }
  }

  ScratchDir home;
  std::string root = home / "Local\\Norvaly\\QuilveraDo";

 private:
  std::vector<ProcessIdentity> started_;
};

TEST_F(OwnServerTest, EndsTheRecordedServersOfEveryVersionAndRemovesTheirRecords) {
  const ServerRecord current = startServer(root + "\\runtime\\php-v1.26.6", test::unusedLoopbackPort());
  const ServerRecord older = startServer(root + "\\runtime\\php", test::unusedLoopbackPort());
  ASSERT_TRUE(writeServerRecord(serverRecordFile(root), current).has_value());
  test::writeText(root + "\\runtime\\server-1.26.5.txt", formatServerRecord(older));

  const auto ended = stopOwnServer(root);
  ASSERT_TRUE(ended.has_value()) << ended.error().text;
  EXPECT_EQ(ended->size(), 2u);
  EXPECT_FALSE(runs(current));
  EXPECT_FALSE(runs(older));
  EXPECT_FALSE(exists(serverRecordFile(root)));
  EXPECT_FALSE(exists(root + "\\runtime\\server-1.26.5.txt"));
}

TEST_F(OwnServerTest, NeverTouchesAProcessThatIsNotTheRecordedOne) {
  // Each record names a live process that is not the one it claims to be.
  const ServerRecord stranger = startServer(home / "Otro\\php", test::unusedLoopbackPort());
  ServerRecord outside = stranger;  // a php.exe, but not one of our runtimes
  ServerRecord otherImage = stranger;  // claims our runtime's php.exe, runs another file
  otherImage.image = root + "\\runtime\\php-v1.26.6\\php.exe";
  test::installPhpStandin(root + "\\runtime\\php-v1.26.6");
  ServerRecord recycledId = stranger;  // the same id, another start
  recycledId.image = otherImage.image;
  recycledId.started += 1;

  for (const ServerRecord& record : {outside, otherImage, recycledId}) {
    ASSERT_TRUE(writeServerRecord(serverRecordFile(root), record).has_value());
    const auto ended = stopOwnServer(root);
    ASSERT_TRUE(ended.has_value()) << ended.error().text;
    EXPECT_TRUE(ended->empty()) << record.image;
    EXPECT_TRUE(runs(stranger)) << record.image;
  }
}

TEST_F(OwnServerTest, NothingRecordedIsNothingToEnd) {
  EXPECT_EQ(stopOwnServer(root), std::vector<std::uint32_t>{});  // no runtime folder at all
  test::writeText(serverRecordFile(root), "pid=");
  EXPECT_EQ(stopOwnServer(root), std::vector<std::uint32_t>{});
}

}  // namespace
}  // namespace qd
