#include "tests/launcher/fixture.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/files/fs.h"
#include "common/net/net.h"
#include "common/base/path.h"
#include "common/process/process.h"
#include "common/base/text.h"

namespace qd::test {

// The two pointer files must name the same folders as `runtime` and `app` in the header, relative
// to the root: a new version number changes both places.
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

void ScratchInstallation::startStandinServer(std::string_view dir, std::uint16_t port,
                                             std::string_view key, Loopback at) {
  using namespace std::chrono_literals;
  // The launcher's ports are the machine's: a test run elsewhere on it may hold one.
  ASSERT_TRUE(canListenOn(port, at)) << port << " is taken already, by another program";
  // Its banner says when it listens; probing the port with a listener of our own could take
  // the port from under it.
  if (std::ranges::find(standinDirs_, dir) == standinDirs_.end()) standinDirs_.emplace_back(dir);
  // Named by port, so that two servers of one folder do not read each other's banner.
  const std::string log = joinPath(dir, format("standin-server-%d.log", port));
  {
    auto output = AppendFile::open(log);
    ASSERT_TRUE(output.has_value()) << output.error().text;
    const std::vector<std::string> arguments{"-S", loopbackHostPort(at, port)};
    std::vector<EnvVar> environment;
    if (!key.empty()) environment.push_back({"QUILVERA_DO_ACCESS_KEY", std::string(key)});
    ASSERT_TRUE(
        startDetached(joinPath(dir, "php.exe"), arguments, {{}, environment, &*output}).has_value());
  }
  // A log that cannot be read counts as nothing said yet. `waited` adds up only the sleeps: after
  // 600 of 50 ms it reaches 30 s, and a look that still finds no banner fails.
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

namespace {

// A loopback listener on `port` (0: one Windows picks), or INVALID_SOCKET.
SOCKET listenOn(std::uint16_t port, Loopback at = Loopback::v4) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET listener = socket(at == Loopback::v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 address6{};
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(port);
  address6.sin6_addr = in6addr_loopback;
  const bool bound = at == Loopback::v6
                         ? bind(listener, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0
                         : bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!bound || listen(listener, SOMAXCONN) != 0) {
    closesocket(listener);
    return INVALID_SOCKET;
  }
  return listener;
}

// Reads an IPv4 name, which fits because TestPorts listens with the default `at`.
std::uint16_t portOf(SOCKET listener) {
  sockaddr_in address{};
  int size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

}  // namespace

// Windows picks the first port and the ones above it are tried in turn. With a count of 3 and
// 50000 picked, a busy 50002 closes 50000 and 50001 and a new attempt begins. Only a whole run
// leaves held_ filled, and that ends the loop.
TestPorts::TestPorts(int count) {
  for (int attempt = 0; attempt < 100 && held_.empty(); ++attempt) {
    const SOCKET first = listenOn(0);
    if (first == INVALID_SOCKET) continue;
    first_ = portOf(first);
    held_.push_back(first);
    while (held_.size() < static_cast<std::size_t>(count)) {
      const std::uint32_t next = first_ + held_.size();
      // With 65534 as the first port, the third would be 65536, which the cast turns into 0: a
      // request for any free port.
      const SOCKET listener = next <= 65535 ? listenOn(static_cast<std::uint16_t>(next)) : INVALID_SOCKET;
      if (listener == INVALID_SOCKET) break;
      held_.push_back(listener);
    }
    if (held_.size() < static_cast<std::size_t>(count)) {
      for (const std::uintptr_t listener : held_) closesocket(listener);
      held_.clear();
    }
  }
  EXPECT_EQ(held_.size(), static_cast<std::size_t>(count)) << "no run of free loopback ports";
}

TestPorts::~TestPorts() { handOverAll(); }

// The slot stays, marked INVALID_SOCKET, because range() counts held_.size(). The mark also makes
// a second call, such as the destructor's, do nothing.
void TestPorts::handOver(std::size_t i) {
  if (held_.at(i) == INVALID_SOCKET) return;
  closesocket(held_[i]);
  held_[i] = INVALID_SOCKET;
}

void TestPorts::handOverAll() {
  for (std::size_t i = 0; i < held_.size(); ++i) handOver(i);
}

// EXPECT and not ASSERT, which returns from the function in a way a constructor does not allow.
HeldPort::HeldPort(std::uint16_t port, Loopback at) : socket_(listenOn(port, at)) {
  EXPECT_NE(socket_, INVALID_SOCKET) << "could not hold " << port;
}

HeldPort::~HeldPort() { closesocket(static_cast<SOCKET>(socket_)); }

}  // namespace qd::test
