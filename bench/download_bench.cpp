// One verified download timed inside the process against the platform's floor, measured in
// the same run: a bare WinHTTP read loop of the same address (no hashing, no file). Then
// where download() spends the rest: hashing and writing the same bytes, each alone.
//   download_bench URL DESTINATION DIGEST
// Prints "cold MS" (the floor, first in the process), "floor MS" (again, warm), "download MS",
// "hashing MS", "writing MS" and the bytes received.
#include <windows.h>

#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/timing.h"
#include "common/net/download.h"
#include "common/files/file.h"
#include "common/files/fs.h"
#include "common/base/sha256.h"
#include "common/base/text.h"

namespace {

using bench::Clock;
using bench::fatal;

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Processor time: of this process (GetProcessTimes), and of the whole machine as Linux counts
// it in /proc/stat, which Wine shows on drive Z: (nothing on Windows). The floor keeps the
// loopback server and the reader busy; download() adds hashing and writing on top, and on a
// machine with few cores the sum can exceed what the cores give.
struct Cpu {
  long long processMs = 0;
  long long machineBusy = 0, machineTotal = 0;  // in Linux's ticks, all cores together
};

Cpu cpuNow() {
  Cpu now;
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    const auto ms = [](FILETIME t) {
      return static_cast<long long>((ULARGE_INTEGER{{t.dwLowDateTime, t.dwHighDateTime}}.QuadPart) / 10000);
    };
    now.processMs = ms(kernel) + ms(user);
  }
  if (FILE* stat = _wfopen(L"Z:\\proc\\stat", L"rb")) {
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (std::fscanf(stat, "cpu %lld %lld %lld %lld %lld %lld %lld %lld", &user, &nice, &system,
                    &idle, &iowait, &irq, &softirq, &steal) == 8) {
      now.machineBusy = user + nice + system + irq + softirq + steal;
      now.machineTotal = now.machineBusy + idle + iowait;
    }
    std::fclose(stat);
  }
  return now;
}

// "<process ms> <machine busy percent>" between two readings.
std::string cpuBetween(const Cpu& before, const Cpu& after) {
  const long long total = after.machineTotal - before.machineTotal;
  const long long busy = total > 0 ? 100 * (after.machineBusy - before.machineBusy) / total : -1;
  return std::to_string(after.processMs - before.processMs) + " " + std::to_string(busy);
}

// The least any WinHTTP client can do: one GET, every byte read into one buffer and dropped.
// Returns the bytes read, or -1.
long long bareReadLoop(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256], path[2048];
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return -1;
  const HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  const HINTERNET connection = WinHttpConnect(session, host, parts.nPort, 0);
  const HINTERNET request =
      WinHttpOpenRequest(connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  long long total = -1;
  if (request != nullptr &&
      WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                         0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    std::string buffer(1 << 20, '\0');
    total = 0;
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
        total = -1;
        break;
      }
      if (got == 0) break;
      total += got;
    }
  }
  if (request != nullptr) WinHttpCloseHandle(request);
  if (connection != nullptr) WinHttpCloseHandle(connection);
  if (session != nullptr) WinHttpCloseHandle(session);
  return total;
}


}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: download_bench URL DESTINATION DIGEST\n");
    return 2;
  }
  const std::string destination = qd::toUtf8(argv[2]);

  // The first transfer of a process also loads WinHTTP and the TLS provider: the floor is
  // timed once cold, then again after download(), both of them warm.
  auto start = Clock::now();
  const long long bytes = bareReadLoop(argv[1]);
  const long long cold = msSince(start);
  if (bytes < 0) fatal("the bare WinHTTP read loop failed");

  Cpu cpu = cpuNow();
  start = Clock::now();
  auto result = qd::download(qd::toUtf8(argv[1]), destination, qd::toUtf8(argv[3]));
  const long long ours = msSince(start);
  const std::string oursCpu = cpuBetween(cpu, cpuNow());
  if (!result) fatal(result.error().text);

  // What writing the file through to the disk before it takes its name costs.
  qd::setDurableWrites(false);
  start = Clock::now();
  if (auto again = qd::download(qd::toUtf8(argv[1]), destination, qd::toUtf8(argv[3])); !again) {
    fatal(again.error().text);
  }
  const long long unflushed = msSince(start);
  qd::setDurableWrites(true);

  cpu = cpuNow();
  start = Clock::now();
  if (bareReadLoop(argv[1]) != bytes) fatal("the bare WinHTTP read loop failed");
  const long long floor = msSince(start);
  const std::string floorCpu = cpuBetween(cpu, cpuNow());

  // The same bytes hashed, then written, each alone, in the pieces download() uses.
  auto content = qd::readFile(destination);
  if (!content) fatal(content.error().text);
  constexpr std::size_t kPiece = 1 << 20;
  start = Clock::now();
  {
    auto hash = qd::Sha256::create();
    if (!hash) fatal(hash.error().text);
    for (std::size_t at = 0; at < content->size(); at += kPiece) {
      if (auto added = hash->add(std::string_view(*content).substr(at, kPiece)); !added) {
        fatal(added.error().text);
      }
    }
    if (auto digest = hash->finishHex(); !digest) fatal(digest.error().text);
  }
  const long long hashing = msSince(start);
  const std::string scratch = destination + ".escritura";
  start = Clock::now();
  {
    auto out = qd::File::create(scratch);
    if (!out) fatal(out.error().text);
    for (std::size_t at = 0; at < content->size(); at += kPiece) {
      if (auto put = out->writeAt(at, std::string_view(*content).substr(at, kPiece)); !put) {
        fatal(put.error().text);
      }
    }
    if (auto closed = out->close(); !closed) fatal(closed.error().text);
  }
  const long long writing = msSince(start);
  (void)qd::removeEntry(scratch);

  std::printf("cold %lld\nfloor %lld\ndownload %lld\nhashing %lld\nwriting %lld\nbytes %lld\n", cold,
              floor, ours, hashing, writing, bytes);
  std::printf("cpu_download %s\ncpu_floor %s\nunflushed %lld\n", oursCpu.c_str(), floorCpu.c_str(),
              unflushed);
  return 0;
}
