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

ScratchInstallation::ScratchInstallation() {
  installPhpStandin(runtime);
  standinDirs_.push_back(runtime);
  writeText(runtime + "\\php.ini", "; stand-in\r\n");
  writeText(app + "\\router.php", "<?php return false;\n");
  writeText(app + "\\index.php", "<?php\n");
  writeText(root + "\\active-runtime.txt", "runtime\\php-v1.26.6\r\n");
  writeText(root + "\\active-app.txt", "versions\\app-v1.26.6-20260214-093005\r\n");
}

ScratchInstallation::~ScratchInstallation() { endStandins(); }

void ScratchInstallation::endStandins() {
  for (const std::string& dir : standinDirs_) endPhpStandins(dir);
}

void ScratchInstallation::startStandinServer(std::string_view dir, std::uint16_t port) {
  using namespace std::chrono_literals;
  // The launcher's ports are the machine's: a test run elsewhere on it may hold one.
  ASSERT_TRUE(canListenOn(port)) << port << " is taken already, by another program";
  // Its banner says when it listens; probing the port with a listener of our own could take
  // the port from under it.
  const std::string log = joinPath(dir, format("standin-server-%d.log", port));
  {
    auto output = AppendFile::open(log);
    ASSERT_TRUE(output.has_value()) << output.error().text;
    const std::vector<std::string> arguments{"-S", format("127.0.0.1:%d", port)};
    ASSERT_TRUE(startDetached(joinPath(dir, "php.exe"), arguments, {{}, {}, &*output}).has_value());
  }
  for (auto waited = 0ms;; waited += 50ms) {
    const std::string said = readFile(log).value_or("");
    if (said.find(") started") != std::string::npos) return;
    ASSERT_EQ(said.find("Failed to listen"), std::string::npos) << said;
    ASSERT_LT(waited, 30s) << "the stand-in never listened on " << port << ": " << said;
    std::this_thread::sleep_for(50ms);
  }
}

std::string ScratchInstallation::installEdge(std::string_view programFilesDir) {
  const std::string folder = joinPath(programFilesDir, "Microsoft\\Edge\\Application");
  installPhpStandin(folder);
  moveReplace(folder + "\\php.exe", folder + "\\msedge.exe");
  standinDirs_.push_back(folder);
  return folder;
}

std::uint16_t firstFreePort(std::uint16_t from) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  for (std::uint32_t port = from; port <= 8810; ++port) {
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      listen(probe, 1) == 0;
    closesocket(probe);
    if (free) return static_cast<std::uint16_t>(port);
  }
  return 0;
}

std::vector<std::unique_ptr<HeldPort>> HeldPort::wholeRange() {
  std::vector<std::unique_ptr<HeldPort>> held;
  for (std::uint16_t port = firstFreePort(); port != 0; port = firstFreePort(port + 1)) {
    held.push_back(std::make_unique<HeldPort>(port));
  }
  return held;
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
