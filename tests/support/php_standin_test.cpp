// The stand-in's server mode, as the launcher's tests rely on it.
#include "tests/support/php_standin.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "common/process/process.h"
#include "common/base/text.h"
#include "common/base/version.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using test::ScratchDir;

// One GET over a fresh connection; the whole answer, or "" when nothing answered.
std::string get(int port, std::string_view path) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = format("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", path, port);
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char buffer[4096];
    for (int got; (got = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
  }
  closesocket(s);
  return answer;
}

// The launcher's pair of servers appends to one server log, each through a handle of its own;
// under Wine two processes appending at once can write over each other's lines, so the
// stand-ins take turns (a test once found no "started" line of one of the pair).
TEST(PhpStandinOutput, TwoRunsAppendingToOneLogAtOnceLoseNoLine) {
  ScratchDir dir;
  test::installPhpStandin(dir.path());
  constexpr int kLines = 8000;
  // Both write at once: each waits, once started, for the word to go.
  test::setPhpRunScript(dir.path(), format("await adelante\nrepeat %d stderr una línea del registro\\n\n", kLines));
  const std::string logPath = dir / "servidor.log";
  std::vector<WatchedProcess> runs;
  for (int i = 0; i < 2; ++i) {
    auto log = AppendFile::open(logPath);
    ASSERT_TRUE(log.has_value()) << log.error().text;
    DetachedStart how;
    how.output = &*log;
    auto run = startWatched(dir / "php.exe", std::vector<std::string>{"-v"}, how);
    ASSERT_TRUE(run.has_value()) << run.error().text;
    runs.push_back(std::move(*run));
  }
  ASSERT_EQ(test::waitForPhpStandinRuns(dir.path(), 2).size(), 2u);
  test::writeText(dir / "adelante", "");
  for (const WatchedProcess& run : runs) ASSERT_EQ(run.waitForExit(std::chrono::seconds(120)), 0u);
  const std::string log = test::readText(logPath);
  std::size_t lines = 0;
  for (std::size_t at = log.find("una línea del registro\n"); at != std::string::npos;
       at = log.find("una línea del registro\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u * kLines);
}

class PhpStandinServer : public ::testing::Test {
 protected:
  PhpStandinServer() : port_(test::unusedLoopbackPort()) { test::installPhpStandin(dir_.path()); }
  ~PhpStandinServer() override { test::endPhpStandins(dir_.path()); }

  // Starts a server run as the launcher does and waits until it has listened or given up.
  void start(const std::string& logPath) {
    auto log = AppendFile::open(logPath);
    ASSERT_TRUE(log.has_value()) << log.error().text;
    DetachedStart how;
    how.output = &*log;
    const std::vector<std::string> arguments{"-c", dir_ / "php.ini", "-S",
                                             format("127.0.0.1:%d", port_), "-t", dir_.path()};
    ASSERT_TRUE(startDetached(dir_ / "php.exe", arguments, how).has_value());
    for (int i = 0; i < 200 && !logSays(logPath, "started") && !logSays(logPath, "Failed"); ++i) {
      Sleep(50);
    }
  }
  static bool logSays(const std::string& logPath, std::string_view text) {
    return readFile(logPath).value_or("").find(text) != std::string::npos;
  }

  ScratchDir dir_;
  const std::string log_ = dir_ / "servidor.log";
  const int port_;
};

TEST_F(PhpStandinServer, AnswersHealthWithTheCurrentVersionByDefaultAndEndsOnRequest) {
  start(log_);
  const std::string health = get(port_, "/health.php");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200 ")) << health;
  EXPECT_NE(health.find(format("\r\n\r\n{\"ok\":true,\"app\":\"quilvera-do\",\"version\":\"%s\"",
                               kVersion)),
            std::string::npos) << health;
  EXPECT_TRUE(get(port_, "/otra").starts_with("HTTP/1.1 404 "));

  const auto runs = test::readPhpStandinRuns(dir_.path());
  ASSERT_EQ(runs.size(), 1u);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, runs[0].pid);
  ASSERT_NE(process, nullptr);
  EXPECT_NE(get(port_, "/standin-quit").find("bye"), std::string::npos);
  EXPECT_EQ(WaitForSingleObject(process, 10'000), WAIT_OBJECT_0);
  CloseHandle(process);
  EXPECT_TRUE(logSays(log_, format("127.0.0.1:%d [200]: GET /health.php HTTP/1.1\n", port_)));
}

TEST_F(PhpStandinServer, AnswersAsScripted) {
  test::setPhpServerScript(dir_.path(), "status 500\nbody {\"OK\":TRUE}\\n\ndelay 50\n");
  start(log_);
  const std::string health = get(port_, "/health.php");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 500 ")) << health;
  EXPECT_TRUE(health.ends_with("\r\n\r\n{\"OK\":TRUE}\n")) << health;
}

TEST_F(PhpStandinServer, EndsAtOnceWhenThePortIsTaken) {
  start(log_);
  const std::string second = dir_ / "segundo.log";
  start(second);
  EXPECT_TRUE(logSays(second, format("Failed to listen on 127.0.0.1:%d", port_)))
      << readFile(second).value_or("");
  const auto runs = test::waitForPhpStandinRuns(dir_.path(), 2);
  ASSERT_EQ(runs.size(), 2u);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, runs[1].pid);
  if (process != nullptr) {  // it may be gone already
    EXPECT_EQ(WaitForSingleObject(process, 10'000), WAIT_OBJECT_0);
    CloseHandle(process);
  }
}

}  // namespace
}  // namespace qd
