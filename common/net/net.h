// Loopback networking: whether a local port is free, who listens on it, and one plain HTTP
// request to a server on this machine, over either loopback address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace qd {

// The two loopback addresses. A browser may take either for a name under "localhost"
// (Chromium, and so Edge, tries ::1 first whenever anything listens there), so a port is
// only the user's when both of its addresses are.
enum class Loopback : unsigned char { v4, v6 };
inline constexpr Loopback kLoopbacks[] = {Loopback::v4, Loopback::v6};

// "127.0.0.1" or "::1", as a server sees its client and as PHP's -S takes it ("[::1]").
std::string_view loopbackAddress(Loopback at);
// "127.0.0.1:8787" or "[::1]:8787".
std::string loopbackHostPort(Loopback at, std::uint16_t port);

// True when a TCP listener on that loopback address at `port` can be opened, without any
// address-reuse option. The listener is closed again before this returns.
bool canListenOn(std::uint16_t port, Loopback at = Loopback::v4);

// Whether the system has that loopback address at all (a listener on port 0 can be opened
// there). Without IPv6 no browser and no other account can use ::1 either.
bool hasLoopback(Loopback at);

// One listening row of the system's TCP tables on a port: on a loopback address, or on every
// address of its family (which also takes connections to the loopback address).
struct Listener {
  Loopback family = Loopback::v4;
  bool everyAddress = false;  // 0.0.0.0 or ::
  std::uint32_t pid = 0;      // the owning process; 0 when the system does not say (Wine)
  bool operator==(const Listener&) const = default;
};

// Every such row on `port`, of both families, from the system's tables of listeners with
// their owning processes (iphlpapi.dll, loaded from the system directory), read without
// connecting: on Windows a connect where nobody listens is retried for a second or two before
// it is refused. Empty when nobody listens there; nothing when a table cannot be read.
std::optional<std::vector<Listener>> loopbackListeners(std::uint16_t port);

// A port that Windows picks among its free ones for a loopback listener (a bind to port 0) on
// which ::1 is free too when the system has it, closed again before this returns; nothing
// when no such port is found.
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

// One GET of `target` from the loopback address `at` at `port`, straight over a socket (never
// through a proxy), with `headers` ("Name: value" lines) after the Host header, which names
// that address and port. Fails when no complete HTTP response head arrives in time; the
// status is not examined. The body is read until the server closes the connection, `maxBody`
// bytes, a read error or the time limit, whichever comes first, and returned as far as it got.
Result<HttpAnswer> loopbackGet(std::uint16_t port, std::string_view target,
                               std::span<const std::string> headers, const HttpLimits& limits,
                               Loopback at = Loopback::v4);

// The launcher's view of the loopback network, behind one interface so that tests can make it
// behave as Windows does where Wine does not (a refusal that takes seconds, listeners of other
// accounts beside ours, owners in the table of listeners).
class Network {
 public:
  virtual ~Network() = default;
  virtual bool canListenOn(std::uint16_t port, Loopback at) = 0;
  virtual bool hasLoopback(Loopback at) = 0;
  virtual std::optional<std::vector<Listener>> listeners(std::uint16_t port) = 0;
  virtual std::optional<std::uint16_t> anyFreePort() = 0;
  virtual Result<HttpAnswer> get(std::uint16_t port, std::string_view target,
                                 std::span<const std::string> headers, const HttpLimits& limits,
                                 Loopback at) = 0;

  // Whether anything listens where a connect to `at` at `port` would go; nothing when the
  // table cannot be read.
  std::optional<bool> listening(std::uint16_t port, Loopback at);
  // The loopback addresses that a server of ours on a port must hold: ::1 only where the
  // system has it.
  std::vector<Loopback> usedLoopbacks();
};

// The real thing: the functions above.
class SystemNetwork final : public Network {
 public:
  bool canListenOn(std::uint16_t port, Loopback at) override { return qd::canListenOn(port, at); }
  bool hasLoopback(Loopback at) override { return qd::hasLoopback(at); }
  std::optional<std::vector<Listener>> listeners(std::uint16_t port) override {
    return loopbackListeners(port);
  }
  std::optional<std::uint16_t> anyFreePort() override { return anyFreeLoopbackPort(); }
  Result<HttpAnswer> get(std::uint16_t port, std::string_view target,
                         std::span<const std::string> headers, const HttpLimits& limits,
                         Loopback at) override {
    return loopbackGet(port, target, headers, limits, at);
  }
};

}  // namespace qd
