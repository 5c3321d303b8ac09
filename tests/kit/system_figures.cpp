/*
 * Measures two costs of the machine itself and prints them: how long a refused loopback connection
 * takes, and how much slower writing files gets when each is flushed. Each measurement prints a
 * line saying it was skipped when it cannot finish, so the first does not keep the second from
 * running. winsock2.h stands before windows.h because windows.h can bring in the older winsock.h,
 * which clashes with it.
 */
#include "tests/kit/system_figures.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/base/text.h"

namespace qd::kit {
namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A loopback port that nobody listens on: bound by us, never listened on, then let go.
int unusedPort() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // The port in address is still 0, which lets the system choose a free one; getsockname then
  // reads which it was. Winsock must be running, so loopbackRefusal calls this between WSAStartup
  // and WSACleanup.
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(s);
  return ntohs(address.sin_port);
}

void loopbackRefusal() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    std::printf("loopback refusal: skipped, Winsock did not start\n");
    return;
  }
  std::vector<double> times;
  for (int round = 0; round < 3; ++round) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(unusedPort()));
    // Starts after the socket and the port are ready, so that connect alone is timed.
    const auto start = Clock::now();
    const int result = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    times.push_back(millisecondsSince(start));
    if (result == 0) times.pop_back();  // someone took the port meanwhile: not a refusal
    closesocket(s);
  }
  WSACleanup();
  if (times.empty()) {
    std::printf("loopback refusal: skipped, every port was taken\n");
    return;
  }
  // Sorted for the median: with three times it is the middle one, index 1; with two it is the
  // larger.
  std::sort(times.begin(), times.end());
  std::printf("loopback refusal (connect to a port nobody listens on): median %.0f ms of %zu\n",
              times[times.size() / 2], times.size());
}

// Writes `count` files of `size` bytes, each flushed before it is closed when `flush` holds.
double writeFiles(const std::string& dir, int count, size_t size, bool flush) {
  const std::string content(size, 'q');
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    // The endings keep the two passes apart, so the second creates files too instead of
    // overwriting those of the first.
    const std::wstring path = toWide(joinPath(dir, std::to_string(i) + (flush ? ".f" : ".n")));
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    DWORD written = 0;
    // The flush is tried after a successful write, and the handle is closed either way before -1
    // is returned.
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    (!flush || FlushFileBuffers(file));
    CloseHandle(file);
    if (!ok) return -1;
  }
  return millisecondsSince(start);
}

void flushCost() {
  const std::string dir = joinPath(userTempDir(), "qd-kit-flush-" + std::to_string(GetCurrentProcessId()));
  if (!createDirectories(dir)) {
    std::printf("flushed writes: skipped, cannot create %s\n", dir.c_str());
    return;
  }
  constexpr int kFiles = 200;
  constexpr size_t kSize = 64 * 1024;
  const double plain = writeFiles(dir, kFiles, kSize, false);
  const double flushed = writeFiles(dir, kFiles, kSize, true);
  (void)removeTree(dir);
  // writeFiles returns -1 for a failure; a plain time of 0 is refused too because it is the
  // divisor below.
  if (plain <= 0 || flushed < 0) {
    std::printf("flushed writes: skipped, a write failed\n");
    return;
  }
  std::printf("%d files of 64 KiB in %s: %.0f ms, each flushed before closing: %.0f ms\n", kFiles,
              userTempDir().c_str(), plain, flushed);
  // 100 ms plain and 250 ms flushed print as 2.50.
  std::printf("ratio flushed/plain, writing files: %.2f\n", flushed / plain);
}

}  // namespace

void printSystemFigures() {
  std::printf("\n=== The system: loopback refusal and flushed writes\n");
  loopbackRefusal();
  flushCost();
  std::fflush(stdout);
}

}  // namespace qd::kit
