// Whether a local port is served by this version of the application.
#pragma once

#include <cstdint>

namespace qd::launcher {

// One request for /health.php on 127.0.0.1 at `port`, 2 seconds at most. True when the
// first 64 KiB of the answer, lower-cased, hold "ok":true, the application id and this
// version, whatever the status.
bool isCurrentServer(std::uint16_t port);

}  // namespace qd::launcher
