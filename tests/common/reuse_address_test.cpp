// What PHP's built-in server leaves open on Windows: it sets SO_REUSEADDR on its listener, and
// Windows then lets a second socket that also sets it bind the very same address and port,
// whatever its account, and hands each connection to either. Measured here natively by the
// Windows test kit (from one account, as Windows would let another do); Wine refuses it as
// Linux does. The launcher's own test for a free port must never be fooled by such a port.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <iostream>

#include <gtest/gtest.h>

#include "common/net/net.h"

namespace qd {
namespace {

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

class Listening {
 public:
  // A TCP socket on 127.0.0.1 at `port` (0: one Windows picks), with SO_REUSEADDR when `reuse`,
  // listening when the bind succeeds and `listens`.
  Listening(std::uint16_t port, bool reuse, bool listens = true) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const BOOL on = TRUE;
    if (reuse) setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             (!listens || listen(socket_, SOMAXCONN) == 0);
    error_ = bound_ ? 0 : WSAGetLastError();
    int size = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listening() { closesocket(socket_); }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
  bool bound() const { return bound_; }
  int error() const { return error_; }
  std::uint16_t port() const { return port_; }

 private:
  SOCKET socket_;
  bool bound_ = false;
  int error_ = 0;
  std::uint16_t port_ = 0;
};

TEST(ReuseAddress, ASecondListenerThatAlsoSetsItSharesPhpsPortOnWindowsOnly) {
  const Listening php(0, true);  // as PHP's built-in server listens
  ASSERT_TRUE(php.bound()) << php.error();
  // The launcher never takes such a port for free: it binds without any address-reuse option.
  EXPECT_FALSE(canListenOn(php.port(), Loopback::v4));

  const Listening stranger(php.port(), true);
  std::cout << "SO_REUSEADDR: a second listener on PHP's 127.0.0.1:" << php.port() << " "
            << (stranger.bound() ? "was bound beside it"
                                 : "was refused, Winsock error " + std::to_string(stranger.error()))
            << std::endl;
  testing::Test::RecordProperty("second_listener_bound", stranger.bound() ? "yes" : "no");
  // Windows allows it (the finding that docs/windows-checklist.md records; no setting of ours
  // can refuse it, as PHP's server sets the option itself); Wine, as Linux, refuses it.
  EXPECT_EQ(stranger.bound(), !underWine())
      << "the platform's answer changed: update the checklist's finding on SO_REUSEADDR";
}

TEST(ReuseAddress, TheFreePortTestUsesNoReuseOptionOfItsOwn) {
  // Bound with SO_REUSEADDR, not yet listening: the moment between PHP's bind and its listen.
  // Only a test that itself set a reuse option could take that port for free.
  const Listening php(0, true, false);
  ASSERT_TRUE(php.bound()) << php.error();
  EXPECT_FALSE(canListenOn(php.port(), Loopback::v4));
}

}  // namespace
}  // namespace qd
