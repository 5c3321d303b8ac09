// Loopback networking: whether a local port is free, and one plain HTTP request to a server
// on this machine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qd {

// True when a TCP listener on 127.0.0.1 at `port` can be opened, without any address-reuse
// option. The listener is closed again before this returns.
bool canListenOn(std::uint16_t port);

// Whether anything listens on 127.0.0.1 (or on every address) at `port`, read from the
// system's TCP table (iphlpapi.dll, loaded from the system directory) without connecting:
// on Windows a connect where nobody listens is retried for a second or two before it is
// refused. Nothing when the table cannot be read.
std::optional<bool> loopbackListening(std::uint16_t port);

// The id of the process that listens on 127.0.0.1 (or on every address) at `port`, from the
// system's table of listeners with their owning processes; nothing when nobody listens there
// or the table cannot be read.
std::optional<std::uint32_t> loopbackListenerOwner(std::uint16_t port);

// A port that Windows picks among its free ones for a loopback listener (a bind to port 0),
// closed again before this returns; nothing when no listener can be opened at all.
std::optional<std::uint16_t> anyFreeLoopbackPort();

// A response head and as much of the body as was read.
struct HttpAnswer {
  std::string head;  // status line and header lines, without the empty line that ends them
  std::string body;
  // The value of the first header `name` (letter case ignored), trimmed; nothing when absent.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpLimits {
  std::size_t maxBody = 64 * 1024;
  std::chrono::milliseconds connect{2000};  // for connecting alone, within the whole
  std::chrono::milliseconds whole{2000};    // connecting, sending, the head and the body
};

// One GET of `target` from 127.0.0.1 at `port`, straight over a socket (never through a
// proxy), with `headers` ("Name: value" lines) after the Host header. Fails when no complete
// HTTP response head arrives in time; the status is not examined. The body is read until the
// server closes the connection, `maxBody` bytes, a read error or the time limit, whichever
// comes first, and returned as far as it got.
Result<HttpAnswer> loopbackGet(std::uint16_t port, std::string_view target,
                               std::span<const std::string> headers, const HttpLimits& limits);

// The launcher's view of the loopback network, behind one interface so that tests can make it
// behave as Windows does where Wine does not (a refusal that takes seconds).
class Network {
 public:
  virtual ~Network() = default;
  virtual bool canListenOn(std::uint16_t port) = 0;
  virtual std::optional<bool> listening(std::uint16_t port) = 0;
  virtual std::optional<std::uint32_t> listenerOwner(std::uint16_t port) = 0;
  virtual std::optional<std::uint16_t> anyFreePort() = 0;
  virtual Result<HttpAnswer> get(std::uint16_t port, std::string_view target,
                                 std::span<const std::string> headers, const HttpLimits& limits) = 0;
};

// The real thing: the functions above.
class SystemNetwork final : public Network {
 public:
  bool canListenOn(std::uint16_t port) override { return qd::canListenOn(port); }
  std::optional<bool> listening(std::uint16_t port) override { return loopbackListening(port); }
  std::optional<std::uint32_t> listenerOwner(std::uint16_t port) override {
    return loopbackListenerOwner(port);
  }
  std::optional<std::uint16_t> anyFreePort() override { return anyFreeLoopbackPort(); }
  Result<HttpAnswer> get(std::uint16_t port, std::string_view target,
                         std::span<const std::string> headers, const HttpLimits& limits) override {
    return loopbackGet(port, target, headers, limits);
  }
};

}  // namespace qd
