#include "tests/launcher/fixture.h"

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "common/fs.h"
#include "common/net.h"
#include "common/path.h"
#include "common/process.h"
#include "common/text.h"

namespace qd::test {
namespace {

using namespace std::chrono_literals;

// Ends every recorded stand-in that still runs: servers never end by themselves. A process
// id may have been reused since, so only a process of the stand-in's own file is ended.
void endRecordedRuns(std::string_view dir) {
  if (!exists(joinPath(dir, "php-standin-record.txt"))) return;
  for (const PhpStandinRun& run : readPhpStandinRuns(dir)) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                                 FALSE, run.pid);
    if (process == nullptr) continue;
    wchar_t image[32768];
    DWORD length = 32768;
    if (QueryFullProcessImageNameW(process, 0, image, &length) &&
        equalFold(toUtf8({image, length}), run.argv.empty() ? "" : run.argv.front())) {
      TerminateProcess(process, 0);
      WaitForSingleObject(process, 5000);
    }
    CloseHandle(process);
  }
}

}  // namespace

void LauncherTest::SetUp() {
  installPhpStandin(runtime);
  standinDirs_.push_back(runtime);
  writeText(runtime + "\\php.ini", "; stand-in\r\n");
  writeText(app + "\\router.php", "<?php return false;\n");
  writeText(app + "\\index.php", "<?php\n");
  writeText(root + "\\active-runtime.txt", "runtime\\php-v1.26.6\r\n");
  writeText(root + "\\active-app.txt", "versions\\app-v1.26.6-20260214-093005\r\n");
}

void LauncherTest::TearDown() {
  for (const std::string& dir : standinDirs_) endRecordedRuns(dir);
}

void LauncherTest::startStandinServer(std::string_view dir, std::uint16_t port) {
  const std::vector<std::string> arguments{"-S", format("127.0.0.1:%d", port)};
  ASSERT_TRUE(startDetached(joinPath(dir, "php.exe"), arguments, {}).has_value());
  for (auto waited = 0ms; canListenOn(port); waited += 50ms) {
    ASSERT_LT(waited, 10s) << "the stand-in never listened on " << port;
    std::this_thread::sleep_for(50ms);
  }
}

std::string LauncherTest::installEdge(std::string_view programFilesDir) {
  const std::string folder = joinPath(programFilesDir, "Microsoft\\Edge\\Application");
  installPhpStandin(folder);
  moveReplace(folder + "\\php.exe", folder + "\\msedge.exe");
  standinDirs_.push_back(folder);
  return folder;
}

std::vector<PhpStandinRun> LauncherTest::runsOf(std::string_view dir, size_t count) {
  const std::string record = joinPath(dir, "php-standin-record.txt");
  for (auto waited = 0ms; waited < 10s && count > 0; waited += 50ms) {
    if (exists(record) && readPhpStandinRuns(dir).size() >= count) break;
    std::this_thread::sleep_for(50ms);
  }
  if (!exists(record)) return {};
  return readPhpStandinRuns(dir);
}

HeldPort::HeldPort(std::uint16_t port) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << port;
  EXPECT_EQ(listen(listener, SOMAXCONN), 0) << port;
  socket_ = listener;
}

HeldPort::~HeldPort() { closesocket(static_cast<SOCKET>(socket_)); }

}  // namespace qd::test
