#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "common/net/net.h"
#include "common/base/text.h"
#include "common/base/win/system_library.h"

namespace qd {
namespace {

using Clock = std::chrono::steady_clock;

// The largest response head accepted; a longer one is not a server of ours.
constexpr std::size_t kMaxHead = 64 * 1024;

bool startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

class Socket {
 public:
  // Never inherited: a server started meanwhile must not keep our end of a connection open.
  explicit Socket(Loopback family)
      : s_(startWinsock() ? WSASocketW(family == Loopback::v6 ? AF_INET6 : AF_INET, SOCK_STREAM,
                                       IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)
                          : INVALID_SOCKET) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (valid()) closesocket(s_);
  }
  bool valid() const { return s_ != INVALID_SOCKET; }
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

// A loopback address of either family, with its length.
struct Address {
  sockaddr_storage storage{};
  int size = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

Address loopback(Loopback at, std::uint16_t port) {
  Address address;
  if (at == Loopback::v6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    address.size = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.size = sizeof v4;
  }
  return address;
}

std::uint16_t portOf(const Address& address) {
  return ntohs(address.storage.ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_port
                   : reinterpret_cast<const sockaddr_in&>(address.storage).sin_port);
}

enum class Wait { read, write };

// Waits until the socket can be read or written, at most until `deadline`. False on the
// deadline and on a failure (a refused connection shows up as a failure of the wait).
bool waitFor(const Socket& socket, Wait what, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  timeval timeout{static_cast<long>(left.count() / 1'000'000),
                  static_cast<long>(left.count() % 1'000'000)};
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket.get(), &ready);
  FD_SET(socket.get(), &failed);
  const int count = select(0, what == Wait::read ? &ready : nullptr,
                           what == Wait::write ? &ready : nullptr, &failed, &timeout);
  return count > 0 && !FD_ISSET(socket.get(), &failed);
}

std::unexpected<Error> socketError(std::string_view operation, std::string_view where) {
  const int code = WSAGetLastError();
  return fail(format("%s %s: error de Winsock %d", operation, where, code),
              static_cast<std::uint32_t>(code));
}

Status connectBefore(const Socket& socket, Loopback at, std::uint16_t port, Clock::time_point deadline) {
  const std::string where = loopbackHostPort(at, port);
  u_long nonBlocking = 1;
  if (ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) return socketError("conectar con", where);
  const Address address = loopback(at, port);
  if (connect(socket.get(), address.get(), address.size) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    return socketError("conectar con", where);
  }
  if (!waitFor(socket, Wait::write, deadline)) return fail(format("no se pudo conectar con %s", where));
  return {};
}

Status sendBefore(const Socket& socket, std::string_view bytes, std::string_view where,
                  Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!waitFor(socket, Wait::write, deadline)) return fail(format("no se pudo enviar a %s", where));
    const int sent = send(socket.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent == SOCKET_ERROR) return socketError("enviar a", where);
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Appends what one receive brings, at most `most` bytes; 0 at the end, the deadline or an error.
std::size_t receiveBefore(const Socket& socket, std::string& into, std::size_t most,
                          Clock::time_point deadline) {
  if (!waitFor(socket, Wait::read, deadline)) return 0;
  char buffer[16 * 1024];
  const int got = recv(socket.get(), buffer, static_cast<int>(std::min(most, sizeof buffer)), 0);
  if (got <= 0) return 0;
  into.append(buffer, static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

}  // namespace

bool canListenOn(std::uint16_t port, Loopback at) {
  Socket listener(at);
  if (!listener.valid()) return false;
  const Address address = loopback(at, port);
  return bind(listener.get(), address.get(), address.size) == 0 &&
         listen(listener.get(), SOMAXCONN) == 0;
}

bool hasLoopback(Loopback at) {
  Socket listener(at);
  const Address address = loopback(at, 0);
  return listener.valid() && bind(listener.get(), address.get(), address.size) == 0;
}

namespace {

// One of the system's TCP tables of listeners with their owners, of `family` (AF_INET or
// AF_INET6); nothing when it cannot be read.
std::optional<std::vector<unsigned char>> listenerTable(ULONG family) {
  using GetExtendedTcpTableProc = DWORD WINAPI(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);
  static GetExtendedTcpTableProc* const getExtendedTcpTable = lookup<GetExtendedTcpTableProc>(
      loadSystemLibrary(L"iphlpapi.dll"), "GetExtendedTcpTable");
  if (getExtendedTcpTable == nullptr) return std::nullopt;
  std::vector<unsigned char> table(16 * 1024);
  for (int attempt = 0;; ++attempt) {
    DWORD size = static_cast<DWORD>(table.size());
    const DWORD status =
        getExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (status == NO_ERROR) return table;
    // The table grows between the two calls when listeners come and go: ask again.
    if (status != ERROR_INSUFFICIENT_BUFFER || attempt == 3) return std::nullopt;
    table.resize(size + 4096);
  }
}

}  // namespace

std::optional<std::vector<Listener>> loopbackListeners(std::uint16_t port) {
  std::vector<Listener> found;
  const auto v4 = listenerTable(AF_INET);
  if (!v4) return std::nullopt;
  const auto* rows4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
  for (DWORD i = 0; i < rows4->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows4->table[i];
    const bool any = row.dwLocalAddr == htonl(INADDR_ANY);
    if (row.dwState == MIB_TCP_STATE_LISTEN && ntohs(static_cast<u_short>(row.dwLocalPort)) == port &&
        (any || row.dwLocalAddr == htonl(INADDR_LOOPBACK))) {
      found.push_back({Loopback::v4, any, row.dwOwningPid});
    }
  }
  // A system without IPv6 has no such table, and nobody can listen on ::1 there.
  if (!hasLoopback(Loopback::v6)) return found;
  const auto v6 = listenerTable(AF_INET6);
  if (!v6) return std::nullopt;
  const auto* rows6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
  for (DWORD i = 0; i < rows6->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = rows6->table[i];
    const bool any = std::memcmp(row.ucLocalAddr, &in6addr_any, 16) == 0;
    if (row.dwState == MIB_TCP_STATE_LISTEN && ntohs(static_cast<u_short>(row.dwLocalPort)) == port &&
        (any || std::memcmp(row.ucLocalAddr, &in6addr_loopback, 16) == 0)) {
      found.push_back({Loopback::v6, any, row.dwOwningPid});
    }
  }
  return found;
}

std::optional<std::uint16_t> anyFreeLoopbackPort() {
  const bool v6 = hasLoopback(Loopback::v6);
  // The port Windows gives for 127.0.0.1 may be held on ::1 by someone else: ask again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    Socket listener(Loopback::v4);
    if (!listener.valid()) return std::nullopt;
    Address address = loopback(Loopback::v4, 0);
    if (bind(listener.get(), address.get(), address.size) != 0 ||
        listen(listener.get(), SOMAXCONN) != 0 ||
        getsockname(listener.get(), address.get(), &address.size) != 0) {
      return std::nullopt;
    }
    const std::uint16_t port = portOf(address);
    if (!v6 || canListenOn(port, Loopback::v6)) return port;
  }
  return std::nullopt;
}

Result<HttpAnswer> loopbackGet(std::uint16_t port, std::string_view target,
                               std::span<const std::string> headers, const HttpLimits& limits,
                               Loopback at) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + limits.whole;
  const std::string where = loopbackHostPort(at, port);
  Socket socket(at);
  if (!socket.valid()) return socketError("conectar con", where);
  if (auto connected = connectBefore(socket, at, port, std::min(deadline, start + limits.connect));
      !connected) {
    return std::unexpected(connected.error());
  }
  // HTTP/1.0: the server closes the connection after the body and never sends it in chunks.
  std::string request = format("GET %s HTTP/1.0\r\nHost: %s\r\n", target, where);
  for (const std::string& header : headers) request += header + "\r\n";
  request += "\r\n";
  if (auto sent = sendBefore(socket, request, where, deadline); !sent) {
    return std::unexpected(sent.error());
  }

  std::string received;
  std::size_t headEnd;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > kMaxHead ||
        receiveBefore(socket, received, kMaxHead + 1 - received.size(), deadline) == 0) {
      return fail(format("%s no dio una respuesta HTTP completa", where));
    }
  }
  if (!received.starts_with("HTTP/")) {
    return fail(format("%s no respondió con HTTP", where));
  }

  HttpAnswer answer{received.substr(0, headEnd), received.substr(headEnd + 4, limits.maxBody)};
  while (answer.body.size() < limits.maxBody &&
         receiveBefore(socket, answer.body, limits.maxBody - answer.body.size(), deadline) > 0) {
  }
  return answer;
}

}  // namespace qd
