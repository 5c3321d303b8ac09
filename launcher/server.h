// The local PHP server: reuse the one this launcher started before while it still proves to be
// ours and answers as this version, otherwise end that one (only that one) and start php.exe's
// built-in server on a free loopback port with a new access key, then wait for it while
// watching that it has not ended. Servers are started detached; they outlive the launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/desktop.h"
#include "common/error.h"
#include "common/net.h"

namespace qd::launcher {

// The ports tried for a new server, in ascending order; when every one is taken, Windows
// picks a free loopback port.
struct PortRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
};
inline constexpr PortRange kServerPorts{8787, 8810};

// What a launch works with: the loopback network, the desktop that shows its waits, the clock
// that bounds them, and the ports a new server may take.
struct Launch {
  Network& network;
  Desktop& desktop;
  const Clock& clock;
  PortRange ports = kServerPorts;
};

// The whole wait for a server we started to answer, however it fails to: 35 pauses of 350 ms,
// every probe's time limit counted in.
inline constexpr std::chrono::milliseconds kReadinessWait{35 * 350};

// What the small window says while that wait lasts more than a second.
inline constexpr std::string_view kStartingText =
    "Iniciando Quilvéra Do: esperando a que el servidor local responda…";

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

// The first port of `ports` on which a loopback listener can be opened, or else one that
// Windows picks.
Result<std::uint16_t> freePort(Network& network, PortRange ports = kServerPorts);

// A server of this version and the key that opens it.
struct LocalServer {
  std::uint16_t port = 0;
  std::string key;
};

// The server of this version, reused or newly started. Errors are what the user is shown.
// The server we recorded is reused while it proves our key, and also when it is too busy to
// answer but is still the very process we started and owns its port's listener: the user's
// request in flight is never cut off by a launch.
Result<LocalServer> startServer(const Launch& launch);

}  // namespace qd::launcher
