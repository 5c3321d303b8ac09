// Whether a local port is served by this version of the application, started by us.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/net.h"

namespace qd::launcher {

// The launcher sends a fresh random challenge in this header with its health request; a
// server that holds the access key answers with the proof header: HMAC-SHA-256 under the key
// of the challenge, a colon and the port it serves (so that the answer of one server cannot be
// relayed by another), as lower-case hexadecimal digits.
inline constexpr std::string_view kChallengeHeader = "X-Quilvera-Challenge";
inline constexpr std::string_view kProofHeader = "X-Quilvera-Proof";

// True when the first 64 KiB of a health answer, lower-cased, hold "ok":true, the application
// id and this version.
bool isCurrentHealthBody(std::string_view body);

// What one health request found on a port.
enum class Health {
  current,  // a current health report that proves the key
  other,    // an answer, but not that one: nothing of it is in flight any more
  silent,   // no answer in time, or nobody listens
};

// One request for /health.php on 127.0.0.1 at `port`, `within` at most (a connection that is
// not accepted within 1 second is given up: on Windows a port where nobody listens is only
// refused after a second or two). No request is made when the system's TCP table shows that
// nothing listens there. Current when the answer, whatever its status, is a current health
// report and proves that the server holds `key`.
Health checkServer(Network& network, std::uint16_t port, std::string_view key,
                   std::chrono::milliseconds within = std::chrono::seconds(2));

inline bool isCurrentServer(Network& network, std::uint16_t port, std::string_view key) {
  return checkServer(network, port, key) == Health::current;
}

}  // namespace qd::launcher
