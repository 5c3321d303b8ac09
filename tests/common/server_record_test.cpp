#include "common/install/server_record.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/process/process.h"
#include "common/base/text.h"
#include "tests/support/php_standin.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::ScratchDir;

// The parser wants 64 lower-case hexadecimal digits: the damaged records below include one with 63
// and one with capitals.
const std::string kKey(64, 'a');

// The text is spelled out as well as read back, since a change made to both the writer and the
// parser would still round-trip.
TEST(ServerRecord, WritesNamedLinesAndReadsThemBack) {
  const ServerRecord record{4242, 133500000000000000ull, "C:\\Usuarios\\Ana\\php.exe", 8788,
                            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};
  const std::string text = formatServerRecord(record);
  EXPECT_EQ(text,
            "pid=4242\r\nstarted=133500000000000000\r\nimage=C:\\Usuarios\\Ana\\php.exe\r\n"
            "port=8788\r\nkey=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\r\n");
  EXPECT_EQ(parseServerRecord(text), record);
}

// Each damaged text has one kind of damage and must be refused whole. The good one is asserted
// first, so that a refusal can only come from that damage.
TEST(ServerRecord, ADamagedRecordNamesNothing) {
  const std::string good = "pid=1\r\nstarted=2\r\nimage=C:\\p\\php.exe\r\nport=8787\r\nkey=" + kKey + "\r\n";
  ASSERT_TRUE(parseServerRecord(good).has_value());
  const auto withPort = [](std::string_view port) {
    return "pid=1\r\nstarted=2\r\nimage=C:\\p\\php.exe\r\nport=" + std::string(port) + "\r\nkey=" + kKey + "\r\n";
  };
  // The first and last ports a launcher may be given, and their neighbours outside.
  const struct {
    const char* port;
    std::uint16_t parsed;  // 0: no record
  } edges[] = {{"1023", 0}, {"1024", 1024}, {"65535", 65535}, {"65536", 0}};
  for (const auto& e : edges) {
    // A refused record becomes a default ServerRecord with port 0, so "1023" expects 0 while
    // "1024" expects 1024.
    EXPECT_EQ(parseServerRecord(withPort(e.port)).value_or(ServerRecord{}).port, e.parsed) << e.port;
  }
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

// The path is judged after its ".." steps are resolved and without regard to case.
// "runtime\php-v1.26.6\..\php\php.exe" stays below runtime and is ours, but two steps up lead to
// "otra" beside it. "runtime2" shows why comparing the bare prefix would not do, and a relative
// path is refused.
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
  // OpenProcess fails once no process has the id. An ended process can still be opened while
  // someone holds a handle to it, so the zero wait decides: WAIT_TIMEOUT means it has not exited.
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

  // A server of this version, recorded, once it listens.
  ServerRecord startRecordedServer() {
    const ServerRecord record = startServer(dir, test::unusedLoopbackPort());
    EXPECT_TRUE(writeServerRecord(serverRecordFile(root), record).has_value());
    waitUntilListening(record.port);
    return record;
  }

  // A stand-in says when it listens in its output; until then a request could be refused.
  void waitUntilListening(std::uint16_t port) {
    // At most 400 waits of 50 ms, about 20 seconds; then it returns without a failure of its own.
    for (int waited = 0; SystemNetwork().listening(port, Loopback::v4) != true && waited < 400; ++waited) {
      std::this_thread::sleep_for(50ms);
    }
  }

  // Members are initialised in the order they are declared, and root, dir and network are each
  // built from a member above them, so the order must stay.
  ScratchDir home;
  std::string root = home / "Local\\Norvaly\\QuilveraDo";
  std::string dir = root + "\\runtime\\php-v1.26.6";
  test::StandinNetwork network{{root + "\\runtime\\php-v1.26.6", root + "\\runtime\\php"}};

 private:
  std::vector<ProcessIdentity> started_;
};

TEST_F(OwnServerTest, EndsTheRecordedServersOfEveryVersionAndRemovesTheirRecords) {
  const ServerRecord current = startServer(root + "\\runtime\\php-v1.26.6", test::unusedLoopbackPort());
  const ServerRecord older = startServer(root + "\\runtime\\php", test::unusedLoopbackPort());
  ASSERT_TRUE(writeServerRecord(serverRecordFile(root), current).has_value());
  // The older server's record lies under another version's file name in the same folder, so
  // stopping has to look further than serverRecordFile alone.
  test::writeText(root + "\\runtime\\server-1.26.5.txt", formatServerRecord(older));

  const auto ended = stopOwnServer(root, network, [] {});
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
  const ServerRecord later = startServer(root + "\\runtime\\php-v1.26.6", test::unusedLoopbackPort());
  ServerRecord outside = stranger;  // a php.exe, but not one of our runtimes
  ServerRecord otherImage = stranger;  // claims our runtime's php.exe, runs another file
  otherImage.image = later.image;
  // Our runtime's php.exe under the recorded id, but started after the record was written:
  // the recorded server ended and Windows gave its id to this one.
  ServerRecord recycledId = later;
  // One unit off is enough, since the start time has to match exactly.
  recycledId.started -= 1;

  const struct {
    ServerRecord record;
    ServerRecord running;
  } cases[] = {{outside, stranger}, {otherImage, stranger}, {recycledId, later}};
  // Each round overwrites the same record file. A mismatch is not an error: the call succeeds with
  // an empty list and the process goes on.
  for (const auto& c : cases) {
    ASSERT_TRUE(writeServerRecord(serverRecordFile(root), c.record).has_value());
    const auto ended = stopOwnServer(root, network, [] {});
    ASSERT_TRUE(ended.has_value()) << ended.error().text;
    EXPECT_TRUE(ended->empty()) << c.record.image;
    EXPECT_TRUE(runs(c.running)) << c.record.image;
  }
}

TEST_F(OwnServerTest, TheRecordOfAServerThatHasEndedGoesWithItsKey) {
  // A real server is started and ended first, so the id and start time are ones Windows gave out;
  // the record is written only once the process is gone. Nothing is reported as ended, yet the
  // file has to go.
  const ServerRecord record = startServer(root + "\\runtime\\php-v1.26.6", test::unusedLoopbackPort());
  ASSERT_TRUE(endProcessIf({record.pid, record.started}, [](std::string_view) { return true; }, 10s)
                  .value_or(false));
  ASSERT_FALSE(runs(record));
  ASSERT_TRUE(writeServerRecord(serverRecordFile(root), record).has_value());

  const auto ended = stopOwnServer(root, network, [] {});
  ASSERT_TRUE(ended.has_value()) << ended.error().text;
  EXPECT_EQ(*ended, std::vector<EndedServer>{});
  EXPECT_FALSE(exists(serverRecordFile(root)));
}

TEST_F(OwnServerTest, NothingRecordedIsNothingToEnd) {
  EXPECT_EQ(stopOwnServer(root, network, [] {}), std::vector<EndedServer>{});  // no runtime folder
  // A damaged record is treated like none at all: no error and nothing ended.
  test::writeText(serverRecordFile(root), "pid=");
  EXPECT_EQ(stopOwnServer(root, network, [] {}), std::vector<EndedServer>{});
}

TEST_F(OwnServerTest, ARequestInFlightIsAnsweredBeforeTheServerEnds) {
  const ServerRecord record = startServer(dir, test::unusedLoopbackPort());
  ASSERT_TRUE(writeServerRecord(serverRecordFile(root), record).has_value());
  waitUntilListening(record.port);
  test::HeldRequest held(dir, record.port);
  ASSERT_TRUE(held.holding());

  // Set on the stopping thread and polled on this one, hence atomic.
  std::atomic<bool> waiting = false;
  Result<std::vector<EndedServer>> ended;
  // stopOwnServer blocks while the request is in flight, so it needs a thread of its own. The
  // checks up to the join are EXPECT and not ASSERT: an early return would destroy a joinable
  // thread and end the program.
  std::thread stop([&] { ended = stopOwnServer(root, network, [&] { waiting = true; }); });
  for (int waited = 0; !waiting && waited < 400; ++waited) std::this_thread::sleep_for(50ms);
  // It waits for the request, and the server still runs, for as long as the request does.
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(runs(record));
  // Released before the join, which would otherwise wait on a server that waits for this request.
  held.release();
  EXPECT_EQ(held.answer(), "released");
  stop.join();

  ASSERT_TRUE(ended.has_value()) << ended.error().text;
  ASSERT_EQ(ended->size(), 1u);
  EXPECT_EQ(ended->at(0).pid, record.pid);
  EXPECT_TRUE(ended->at(0).finished);
  EXPECT_GE(ended->at(0).waited, 1s);
  EXPECT_FALSE(runs(record));
  // Whole seconds are shown, rounded down: 3500 ms reads "3 s".
  EXPECT_EQ(endedServerText({4242, true, 3500ms}),
            "Servidor local detenido: proceso 4242, tras esperar 3 s a que terminara lo que estaba haciendo");
}

TEST_F(OwnServerTest, AServerThatNeverFinishesIsEndedAfterTheBoundWithTheWindowShown) {
  const ServerRecord record = startRecordedServer();
  test::HeldRequest held(dir, record.port);  // never let go before the end
  ASSERT_TRUE(held.holding());
  test::RecordingDesktop desktop;

  const auto ended = stopOwnServerShowing(root, network, desktop, 2s);
  ASSERT_TRUE(ended.has_value()) << ended.error().text;
  ASSERT_EQ(ended->size(), 1u);
  EXPECT_FALSE(ended->at(0).finished);
  EXPECT_GE(ended->at(0).waited, 2s);
  EXPECT_FALSE(runs(record));
  // The whole wait gives one report, with 0 and 0 as its numbers, and the window is closed once.
  EXPECT_EQ(desktop.reports, (std::vector<test::ProgressCall>{
                                 {std::string(kFinishingText) + std::string(kEndNowText), 0, 0}}));
  EXPECT_EQ(desktop.progressClosed, 1);
  EXPECT_EQ(endedServerText(ended->at(0)),
            format("Servidor local detenido: proceso %d, sin que terminara lo que estaba haciendo en 2 s",
                   record.pid));
}

TEST_F(OwnServerTest, ClosingTheWindowEndsABusyServerNowAndTheAnswerIsLogged) {
  const ServerRecord record = startRecordedServer();
  test::HeldRequest held(dir, record.port);  // never let go before the end
  ASSERT_TRUE(held.holding());
  test::RecordingDesktop desktop;
  desktop.closeAfterPolls = 3;  // the user closes the window soon after it shows

  // The bound is far off at 30 s, so a wait under 10 s shows that closing the window, not the
  // bound, ended the server.
  const auto ended = stopOwnServerShowing(root, network, desktop, 30s);
  ASSERT_TRUE(ended.has_value()) << ended.error().text;
  ASSERT_EQ(ended->size(), 1u);
  EXPECT_TRUE(ended->at(0).endedNow);
  EXPECT_FALSE(ended->at(0).finished);
  EXPECT_LT(ended->at(0).waited, 10s);
  EXPECT_FALSE(runs(record));
  ASSERT_FALSE(desktop.reports.empty());  // the window offered it
  EXPECT_EQ(desktop.reports.front().text, std::string(kFinishingText) + std::string(kEndNowText));
  EXPECT_EQ(endedServerText({4242, false, 3500ms, true}),
            "Servidor local detenido: proceso 4242, a petición del usuario tras esperar 3 s a que "
            "terminara lo que estaba haciendo");
}

TEST_F(OwnServerTest, ANoRowTableEndsAtOnceAnUnreadableOneLetsFinish) {
  // A table that shows nobody on the port proves nothing is in flight; one that cannot be read
  // proves nothing at all, and the server is let finish.
  const ServerRecord record = startServer(dir, test::unusedLoopbackPort());
  waitUntilListening(record.port);
  test::HeldRequest held(dir, record.port);
  ASSERT_TRUE(held.holding());
  // Passes everything on to the real network except the listener table, which it either fails to
  // read (nullopt) or shows empty. The two answers look alike but lead to opposite outcomes below.
  struct Table final : Network {
    explicit Table(Network& real) : real(real) {}
    Network& real;
    bool readable = true;
    bool canListenOn(std::uint16_t port, Loopback at) override { return real.canListenOn(port, at); }
    bool hasLoopback(Loopback at) override { return real.hasLoopback(at); }
    std::optional<std::vector<Listener>> listeners(std::uint16_t) override {
      if (!readable) return std::nullopt;
      return std::vector<Listener>{};
    }
    std::optional<std::uint16_t> anyFreePort() override { return real.anyFreePort(); }
    Result<HttpAnswer> get(std::uint16_t port, std::string_view target, std::span<const std::string> headers,
                           const HttpLimits& limits, Loopback at) override {
      return real.get(port, target, headers, limits, at);
    }
  } table(network);
  table.readable = false;
  bool waiting = false;
  // The record is passed in directly, so no file is written. The held request is never released,
  // and with an unreadable table the call says it is waiting and uses up the whole 2 s.
  const auto unreadable = stopRecordedServer(root, record, table, [&] { waiting = true; }, 2s);
  ASSERT_TRUE(unreadable.has_value()) << unreadable.error().text;
  EXPECT_TRUE(waiting);
  // There are two layers: the Result says whether the call failed, and the value inside it may
  // itself be empty. Both are checked before the wait is read.
  ASSERT_TRUE(unreadable->has_value());
  EXPECT_GE((*unreadable)->waited, 2s);

  const ServerRecord second = startServer(dir, test::unusedLoopbackPort());
  waitUntilListening(second.port);
  table.readable = true;
  // Cleared, since the first call left it true and the second must not set it.
  waiting = false;
  const auto noRow = stopRecordedServer(root, second, table, [&] { waiting = true; }, 2s);
  ASSERT_TRUE(noRow.has_value()) << noRow.error().text;
  EXPECT_FALSE(waiting);
  ASSERT_TRUE(noRow->has_value());
  EXPECT_LT((*noRow)->waited, 1s);
  EXPECT_FALSE(runs(second));
}

TEST_F(OwnServerTest, AnIdleServerIsEndedAtOnceWithoutAWindow) {
  const ServerRecord record = startServer(root + "\\runtime\\php-v1.26.6", test::unusedLoopbackPort());
  ASSERT_TRUE(writeServerRecord(serverRecordFile(root), record).has_value());
  waitUntilListening(record.port);
  test::RecordingDesktop desktop;
  // No bound is passed, so the default applies, but with nothing in flight it is not waited out.
  // The server counts as finished, no window is reported and the text names no waiting time.
  const auto ended = stopOwnServerShowing(root, network, desktop);
  ASSERT_TRUE(ended.has_value()) << ended.error().text;
  ASSERT_EQ(ended->size(), 1u);
  EXPECT_TRUE(ended->at(0).finished);
  EXPECT_TRUE(desktop.reports.empty());
  EXPECT_EQ(endedServerText(ended->at(0)), format("Servidor local detenido: proceso %d", record.pid));
}

TEST_F(OwnServerTest, ARecordBeyondTheSmallFileLimitIsDamaged) {
  // A long image path makes a valid record of exactly the limit, then one byte more.
  const std::string head = "pid=1\r\nstarted=2\r\nimage=C:\\";
  const std::string tail = "\\php.exe\r\nport=8787\r\nkey=" + kKey + "\r\n";
  const std::string file = serverRecordFile(root);
  for (const std::size_t size : {kSmallFileLimit, kSmallFileLimit + 1, std::size_t{6} << 20}) {
    // The run of "p" fills what head and tail leave over, so the file is exactly size bytes long
    // and otherwise valid. Only its length can be why it is refused.
    test::writeText(file, head + std::string(size - head.size() - tail.size(), 'p') + tail);
    EXPECT_EQ(readServerRecord(file).has_value(), size == kSmallFileLimit) << size;
  }
}

}  // namespace
}  // namespace qd
