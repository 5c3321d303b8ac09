// The local PHP server: reuse the one this launcher started before while it still proves to be
// ours and answers as this version, otherwise end that one (only that one) and start php.exe's
// built-in server on a free loopback port with a new access key, then wait for it while
// watching that it has not ended. Servers are started detached; they outlive the launcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/net.h"

namespace qd::launcher {

// The first port tried for a new server, and the last.
inline constexpr std::uint16_t kFirstPort = 8787;
inline constexpr std::uint16_t kLastPort = 8810;

// The fifth variable handed to PHP, after the four locations: the server's access key. The
// application admits only requests that carry it (or the cookie it gives for it).
inline constexpr std::string_view kAccessKeyVariable = "QUILVERA_DO_ACCESS_KEY";

// runtime\port-1.26.6.txt under the install root: the port of the server this version
// started last, as bare decimal digits.
std::string portFile();

// The remembered port, or 0 when the file is unreadable or holds no port from 1024 to 65535.
std::uint16_t readPort();

// A plain write (no replacement through a temporary file); its parent is created first.
Status writePort(std::uint16_t port);

// The first port of the range on which a loopback listener can be opened.
Result<std::uint16_t> freePort(Network& network);

// A server of this version and the key that opens it.
struct LocalServer {
  std::uint16_t port = 0;
  std::string key;
};

// The server of this version, reused or newly started. Errors are what the user is shown.
Result<LocalServer> startServer(Network& network);

}  // namespace qd::launcher
