// The local PHP server: reuse the one this launcher started before while it still proves to be
// ours and answers as this version, otherwise end that one (only that one) and start php.exe's
// built-in server on a free loopback port with a new access key, then wait for it while
// watching that it has not ended. Servers are started detached; they outlive the launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "common/base/error.h"
#include "common/net/net.h"
#include "common/install/server_record.h"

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

// The sixth, when the server runs as a pair: the address of its twin, "::1". The half on
// 127.0.0.1 admits the key or its cookie only while its twin there proves the same key, so that
// what a stranger who took ::1 after our twin ended receives opens nothing.
inline constexpr std::string_view kTwinAddressVariable = "QUILVERA_DO_TWIN_ADDRESS";

// runtime\port-1.26.6.txt under the install root: the port of the server this version
// started last, as bare decimal digits.
std::string portFile();

// The remembered port, or 0 when the file is unreadable or holds no port from 1024 to 65535.
std::uint16_t readPort();

// A plain write (no replacement through a temporary file); its parent is created first.
Status writePort(std::uint16_t port);

// The first port of `ports` on which a listener can be opened on both loopback addresses (on
// 127.0.0.1 alone where the system has no ::1) and that no row of the table of listeners
// names (another account's wildcard listener does not stop such a bind on Windows), or else
// one that Windows picks.
Result<std::uint16_t> freePort(Network& network, PortRange ports = kServerPorts);

// A server of this version and the key that opens it.
struct LocalServer {
  std::uint16_t port = 0;
  std::string key;
  // Our previous server, still running but replaced because its port is no longer ours alone
  // (another program listens there too) or it lost its twin: it may be working on a request
  // of the user's, so it is let finish and ended once the application is open.
  std::optional<ServerRecord> retired;
};

// The server of this version, reused or newly started. Errors are what the user is shown.
// The server we recorded (the record's port decides, never the port file) is reused while it
// proves our key on each loopback address and no listener on its port belongs to anyone else,
// and also when it is too busy to answer but its processes are still the very ones we started
// and nothing in the table of listeners speaks against them (a table that names no owner, or
// cannot be read, proves nothing): the user's request in flight is never cut off by a launch.
// Another program's listener on its port means a new server on another port, and a line in
// the server log; so does one that appears beside a server we have just started, before the
// browser is sent there (that server is ended: nothing of it is in flight yet).
Result<LocalServer> startServer(const Launch& launch);

// Lets a retired server finish what it is doing and ends it (its processes only, as recorded);
// its record, kept meanwhile for an update or a removal to find, goes with it.
void retireServer(const Launch& launch, const ServerRecord& retired);

}  // namespace qd::launcher
