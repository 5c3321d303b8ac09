#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/net.h"
#include "common/text.h"
#include "common/win/system_library.h"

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
  Socket()
      : s_(startWinsock() ? WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_NO_HANDLE_INHERIT)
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

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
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

std::unexpected<Error> socketError(std::string_view operation, std::uint16_t port) {
  const int code = WSAGetLastError();
  return fail(format("%s 127.0.0.1:%d: error de Winsock %d", operation, port, code),
              static_cast<std::uint32_t>(code));
}

Status connectBefore(const Socket& socket, std::uint16_t port, Clock::time_point deadline) {
  u_long nonBlocking = 1;
  if (ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) return socketError("conectar con", port);
  const sockaddr_in address = loopback(port);
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    return socketError("conectar con", port);
  }
  if (!waitFor(socket, Wait::write, deadline)) return fail(format("no se pudo conectar con 127.0.0.1:%d", port));
  return {};
}

Status sendBefore(const Socket& socket, std::string_view bytes, std::uint16_t port,
                  Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!waitFor(socket, Wait::write, deadline)) return fail(format("no se pudo enviar a 127.0.0.1:%d", port));
    const int sent = send(socket.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent == SOCKET_ERROR) return socketError("enviar a", port);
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

bool canListenOn(std::uint16_t port) {
  Socket listener;
  if (!listener.valid()) return false;
  const sockaddr_in address = loopback(port);
  return bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
         listen(listener.get(), SOMAXCONN) == 0;
}

namespace {

// One of the system's IPv4 TCP tables, read through `read` (buffer, size in and out);
// nothing when it cannot be read.
template <class Read>
std::optional<std::vector<unsigned char>> tcpTable(Read read) {
  std::vector<unsigned char> table(16 * 1024);
  for (int attempt = 0;; ++attempt) {
    ULONG size = static_cast<ULONG>(table.size());
    const ULONG status = read(table.data(), &size);
    if (status == NO_ERROR) return table;
    // The table grows between the two calls when connections come and go: ask again.
    if (status != ERROR_INSUFFICIENT_BUFFER || attempt == 3) return std::nullopt;
    table.resize(size + 4096);
  }
}

template <class Row>
bool listensOnLoopback(const Row& row, std::uint16_t port) {
  const bool ours = row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY);
  return row.dwState == MIB_TCP_STATE_LISTEN && ours &&
         ntohs(static_cast<u_short>(row.dwLocalPort)) == port;
}

}  // namespace

std::optional<bool> loopbackListening(std::uint16_t port) {
  using GetTcpTableProc = ULONG WINAPI(PMIB_TCPTABLE, PULONG, BOOL);
  static GetTcpTableProc* const getTcpTable =
      lookup<GetTcpTableProc>(loadSystemLibrary(L"iphlpapi.dll"), "GetTcpTable");
  if (getTcpTable == nullptr) return std::nullopt;
  const auto table = tcpTable([](unsigned char* data, ULONG* size) {
    return getTcpTable(reinterpret_cast<PMIB_TCPTABLE>(data), size, FALSE);
  });
  if (!table) return std::nullopt;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE*>(table->data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    if (listensOnLoopback(rows->table[i], port)) return true;
  }
  return false;
}

std::optional<std::uint32_t> loopbackListenerOwner(std::uint16_t port) {
  using GetExtendedTcpTableProc = DWORD WINAPI(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);
  static GetExtendedTcpTableProc* const getExtendedTcpTable = lookup<GetExtendedTcpTableProc>(
      loadSystemLibrary(L"iphlpapi.dll"), "GetExtendedTcpTable");
  if (getExtendedTcpTable == nullptr) return std::nullopt;
  const auto table = tcpTable([](unsigned char* data, ULONG* size) {
    return getExtendedTcpTable(data, size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  });
  if (!table) return std::nullopt;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    if (listensOnLoopback(rows->table[i], port)) return rows->table[i].dwOwningPid;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> anyFreeLoopbackPort() {
  Socket listener;
  if (!listener.valid()) return std::nullopt;
  sockaddr_in address = loopback(0);
  int size = sizeof address;
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return std::nullopt;
  }
  return ntohs(address.sin_port);
}

Result<HttpAnswer> loopbackGet(std::uint16_t port, std::string_view target,
                               std::span<const std::string> headers, const HttpLimits& limits) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + limits.whole;
  Socket socket;
  if (!socket.valid()) return socketError("conectar con", port);
  if (auto connected = connectBefore(socket, port, std::min(deadline, start + limits.connect));
      !connected) {
    return std::unexpected(connected.error());
  }
  // HTTP/1.0: the server closes the connection after the body and never sends it in chunks.
  std::string request = format("GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n", target, port);
  for (const std::string& header : headers) request += header + "\r\n";
  request += "\r\n";
  if (auto sent = sendBefore(socket, request, port, deadline); !sent) {
    return std::unexpected(sent.error());
  }

  std::string received;
  std::size_t headEnd;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > kMaxHead ||
        receiveBefore(socket, received, kMaxHead + 1 - received.size(), deadline) == 0) {
      return fail(format("127.0.0.1:%d no dio una respuesta HTTP completa", port));
    }
  }
  if (!received.starts_with("HTTP/")) {
    return fail(format("127.0.0.1:%d no respondió con HTTP", port));
  }

  HttpAnswer answer{received.substr(0, headEnd), received.substr(headEnd + 4, limits.maxBody)};
  while (answer.body.size() < limits.maxBody &&
         receiveBefore(socket, answer.body, limits.maxBody - answer.body.size(), deadline) > 0) {
  }
  return answer;
}

}  // namespace qd
