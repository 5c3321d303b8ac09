// Whether a local port is served by this version of the application, started by us.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/base/error.h"
#include "common/net/net.h"

namespace qd::launcher {

// The launcher sends a fresh random challenge in this header with its health request; a
// server that holds the access key answers with the proof header: HMAC-SHA-256 under the key
// of the challenge, a colon, the port it serves, a colon and the loopback address it saw the
// request come from ("127.0.0.1" or "::1"), as lower-case hexadecimal digits. So the answer
// of one server cannot be relayed by a listener on another port, nor by one on the other
// loopback address of the same port.
inline constexpr std::string_view kChallengeHeader = "X-Quilvera-Challenge";
inline constexpr std::string_view kProofHeader = "X-Quilvera-Proof";
// And in this one, HMAC-SHA-256 under the key of "integridad:" and the challenge: the request
// is the launcher's own, for which the server checks the database's integrity (once per
// server). Anyone else's health request is answered without that check, so that it costs the
// user's server nothing.
inline constexpr std::string_view kLauncherHeader = "X-Quilvera-Launcher";

// The proof that a server holding `key` gives for `challenge` on `port`, asked over `at`.
Result<std::string> healthProof(std::string_view key, std::string_view challenge, std::uint16_t port,
                                Loopback at);

// True when the first 64 KiB of a health answer, lower-cased, hold "ok":true, the application
// id and this version.
bool isCurrentHealthBody(std::string_view body);

// What one health request found on a port.
enum class Health {
  current,  // a current health report that proves the key
  other,    // an answer, but not that one: nothing of it is in flight any more
  silent,   // no answer in time, or nobody listens
};

// One request for /health.php on the loopback address `at` at `port`, `within` at most (a
// connection that is not accepted within 1 second is given up: on Windows a port where nobody
// listens is only refused after a second or two). No request is made when the system's TCP
// table shows that nothing listens there. Current when the answer, whatever its status, is a
// current health report and proves that the server holds `key`.
Health checkServer(Network& network, std::uint16_t port, std::string_view key,
                   std::chrono::milliseconds within = std::chrono::seconds(2),
                   Loopback at = Loopback::v4);

inline bool isCurrentServer(Network& network, std::uint16_t port, std::string_view key,
                            Loopback at = Loopback::v4) {
  return checkServer(network, port, key, std::chrono::seconds(2), at) == Health::current;
}

}  // namespace qd::launcher
