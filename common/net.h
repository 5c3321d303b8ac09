// Loopback networking: whether a local port is free, and one plain HTTP request to a server
// on this machine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qd {

// True when a TCP listener on 127.0.0.1 at `port` can be opened, without any address-reuse
// option. The listener is closed again before this returns.
bool canListenOn(std::uint16_t port);

// One GET of `target` from 127.0.0.1 at `port`, straight over a socket (never through a
// proxy). `timeLimit` covers everything: connecting, sending, the response head and the body.
// Fails when no complete HTTP response head arrives in time; the status is not examined.
// The body is read until the server closes the connection, `maxBody` bytes, a read error or
// the time limit, whichever comes first, and returned as far as it got.
Result<std::string> loopbackGet(std::uint16_t port, std::string_view target, std::size_t maxBody,
                                std::chrono::milliseconds timeLimit);

}  // namespace qd
