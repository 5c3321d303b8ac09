// The local PHP server: reuse the one this version started before while it still answers as
// this version, otherwise start php.exe's built-in server on a free loopback port and wait
// for it. Servers are started detached and never stopped; they outlive the launcher.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace qd::launcher {

// The first port tried for a new server, and the last.
inline constexpr std::uint16_t kFirstPort = 8787;
inline constexpr std::uint16_t kLastPort = 8810;

// runtime\port-1.26.6.txt under the install root: the port of the server this version
// started last, as bare decimal digits.
std::string portFile();

// The remembered port, or 0 when the file is unreadable or holds no port from 1024 to 65535.
std::uint16_t readPort();

// A plain write (no replacement through a temporary file); its parent is created first.
Status writePort(std::uint16_t port);

// The first port of the range on which a loopback listener can be opened.
Result<std::uint16_t> freePort();

// The port of a server of this version, reused or newly started. Errors are what the user
// is shown.
Result<std::uint16_t> startServer();

}  // namespace qd::launcher
