// A console program that stands in for php.exe in the tests. Copied into a runtime directory
// as php.exe, it reads what to do from files beside itself and records how it was started:
//
//   php-standin-run.txt     script for a one-shot run (any command line without "-S");
//                           absent: prints "OK" and exits with 0
//   php-standin-server.txt  script for a server run ("-S" 127.0.0.1:PORT or [::1]:PORT); after
//                           the script it listens on that address and answers GET requests
//   php-standin-server-ipv6.txt  the same for a server run on [::1], when present
//   php-standin-record.txt  one record appended per run (see recordRun)
//   standin-listens-PORT.txt  the server's process id, once it listens on 127.0.0.1:PORT
//   standin-listens-ipv6-PORT.txt  the same on [::1]:PORT
//
// Script lines, run in order (TEXT takes the escapes of standin_text.h):
//   stdout TEXT | stderr TEXT    write TEXT to that stream, unbuffered
//   repeat N stdout|stderr TEXT  write TEXT N times
//   sleep MS                     pause
//   await NAME                   pause until a file NAME exists beside the stand-in
//   exit CODE                    end now with CODE (decimal, or hexadecimal after 0x)
//   linux PATH                   start the Linux program PATH (Wine runs it, without
//                                handles) with this run's arguments, environment and working
//                                directory: a real PHP in the stand-in's place. A one-shot
//                                run then ends with 0; a server run stays, as the process the
//                                launcher watches and may end (the Linux side ends with it)
//   status N | body TEXT | delay MS   the server's answer to GET /health.php (default: 200,
//                                the current version's health report, no delay)
//   proof none | proof forged    no answer to the launcher's challenge, or a wrong one (by
//                                default a server started with the access key answers it
//                                as the application does; one started without it, as a
//                                stranger's server, cannot)
//   proof empty | proof short | proof long   the header with an empty value, the right
//                                proof without its last digit, or with one digit more
// The server answers GET /standin-quit by ending with 0; GET /standin-hold is a long request
// of the user's: it creates standin-holding beside the stand-in, and answers "released" once
// a file standin-release exists there (meanwhile, like PHP's server, it answers nothing
// else); any other path gets 404.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "common/base/sha256.h"
#include "common/base/text.h"
#include "common/base/version.h"
#include "tests/stubs/standin_text.h"

namespace {

using qd::test::escapeValue;
using qd::test::unescapeValue;

std::wstring ownDirectory() {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  std::wstring directory(path, length);
  return directory.substr(0, directory.find_last_of(L'\\'));
}

std::optional<std::string> readBeside(const wchar_t* name) {
  HANDLE file = CreateFileW((ownDirectory() + L"\\" + name).c_str(), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

// Wine appends to a file by reading its size and then writing there: two processes appending
// to one file at once (the launcher's pair of servers sharing the server log) can write over
// each other's lines, which Windows never does. The stand-ins take turns, so that a test finds
// every line each of them wrote.
void write(DWORD stream, std::string_view text) {
  static HANDLE const turn = CreateMutexW(nullptr, FALSE, L"QuilveraDo-PruebasPhp-Salida");
  const bool held = turn != nullptr && WaitForSingleObject(turn, 10000) != WAIT_TIMEOUT;
  DWORD done = 0;
  WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  if (held) ReleaseMutex(turn);
}

std::string standardInputKind() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return "none";
  DWORD mode = 0;
  switch (GetFileType(input)) {
    case FILE_TYPE_CHAR: return GetConsoleMode(input, &mode) ? "console" : "device";
    case FILE_TYPE_DISK: return "disk";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "unknown";
  }
}

// The file behind the handle value in QD_STANDIN_PROBE, if this process has it: a test gives
// the value of one of its own inheritable handles to see whether it leaked into the child.
std::string probedHandle() {
  wchar_t value[32];
  if (GetEnvironmentVariableW(L"QD_STANDIN_PROBE", value, 32) == 0) return "none";
  const auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(wcstoull(value, nullptr, 10)));
  wchar_t path[32768];
  const DWORD length = GetFinalPathNameByHandleW(handle, path, 32768, FILE_NAME_NORMALIZED);
  return length == 0 || length >= 32768 ? "none" : qd::toUtf8({path, length});
}

// One record: "run", then key=value lines, then "end". argv is the command line as
// CommandLineToArgvW reads it, crtArgv as the C runtime handed it to wmain; env lists the
// environment block in its order.
void recordRun(int argc, wchar_t** crtArgv) {
  std::string record = "run\n";
  const auto line = [&](std::string_view key, std::string_view value) {
    record += std::string(key) + "=" + escapeValue(value) + "\n";
  };
  line("pid", std::to_string(GetCurrentProcessId()));
  line("commandLine", qd::toUtf8(GetCommandLineW()));
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; i < count; ++i) line("argv", qd::toUtf8(parsed[i]));
  LocalFree(parsed);
  for (int i = 0; i < argc; ++i) line("crtArgv", qd::toUtf8(crtArgv[i]));
  wchar_t cwd[32768];
  line("cwd", qd::toUtf8({cwd, GetCurrentDirectoryW(32768, cwd)}));
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  line("showWindow", (startup.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(startup.wShowWindow)
                                                             : "default");
  line("stdin", standardInputKind());
  line("console", GetConsoleWindow() != nullptr ? "window" : GetConsoleCP() != 0 ? "hidden" : "none");
  line("probe", probedHandle());
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    line("env", qd::toUtf8(entry));
  }
  FreeEnvironmentStringsW(block);
  record += "end\n";

  HANDLE file = CreateFileW((ownDirectory() + L"\\php-standin-record.txt").c_str(),
                            FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  // Two runs that start together (two browsers opened by two launches) append at the same
  // moment. Windows appends each write whole, Wine does not: it finds the end and then writes
  // there, so one record could overwrite the other (19 of 4,000 lost between two processes).
  // The lock makes them take turns.
  OVERLAPPED whole{};
  LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  DWORD done = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &done, nullptr);
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(file);
}

struct HealthAnswer {
  std::string proof = "key";  // "key", "none", "forged", "empty", "short" or "long"
  int status = 200;
  std::string body = "{\"ok\":true,\"app\":\"quilvera-do\",\"version\":\"" +
                     std::string(qd::kVersion) + "\",\"database\":\"ok\",\"schema\":1}";
  DWORD delay = 0;
};

DWORD streamOf(std::string_view name) {
  return name == "stderr" ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
}

// Set for a server run ("-S").
bool serverRun = false;

// Hands this run over to the Linux program `path`: the same arguments, and (by inheritance)
// the same environment and working directory.
void startLinux(const std::string& path) {
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(qd::toUtf8(parsed[i]));
  LocalFree(parsed);
  std::wstring line = qd::toWide(qd::commandLine(path, arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(qd::toWide(path).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    write(STD_ERROR_HANDLE, "php stand-in: could not start " + path + "\n");
    ExitProcess(98);
  }
  if (serverRun) Sleep(INFINITE);
  ExitProcess(0);
}

// Runs the script's lines; returns when it ends without "exit".
void runScript(const std::string& script, HealthAnswer& health) {
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::string_view line(script.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t blank = line.find(' ');
    const std::string_view verb = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);
    const unsigned long number = std::strtoul(std::string(rest).c_str(), nullptr, 0);
    if (verb == "stdout" || verb == "stderr") {
      write(streamOf(verb), unescapeValue(rest));
    } else if (verb == "repeat") {
      const std::string_view streamAndText = rest.substr(rest.find(' ') + 1);
      const size_t gap = streamAndText.find(' ');
      const std::string text = unescapeValue(streamAndText.substr(gap + 1));
      for (unsigned long i = 0; i < number; ++i) write(streamOf(streamAndText.substr(0, gap)), text);
    } else if (verb == "sleep") {
      Sleep(number);
    } else if (verb == "await") {
      const std::wstring awaited = ownDirectory() + L"\\" + qd::toWide(rest);
      while (GetFileAttributesW(awaited.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(50);
    } else if (verb == "linux") {
      startLinux(std::string(rest));
    } else if (verb == "exit") {
      ExitProcess(static_cast<UINT>(number));
    } else if (verb == "status") {
      health.status = static_cast<int>(number);
    } else if (verb == "body") {
      health.body = unescapeValue(rest);
    } else if (verb == "delay") {
      health.delay = number;
    } else if (verb == "proof") {
      health.proof = std::string(rest);
    } else {
      write(STD_ERROR_HANDLE, "php stand-in: unknown script line: " + std::string(line) + "\n");
      ExitProcess(99);
    }
  }
}

// The application's answer to the launcher's challenge: HMAC-SHA-256 under the access key of
// the challenge, a colon, the port, a colon and the client's address; empty without a
// challenge, or as the script says.
std::string proofHeader(const std::string& request, const HealthAnswer& health,
                        const std::string& address, const std::string& client) {
  std::wstring key(256, L'\0');
  key.resize(GetEnvironmentVariableW(L"QUILVERA_DO_ACCESS_KEY", key.data(), 256));
  const std::string marker = "\r\nX-Quilvera-Challenge: ";
  const size_t at = request.find(marker);
  if (health.proof == "none" || key.empty() || at == std::string::npos) return "";
  const size_t start = at + marker.size();
  const std::string challenge = request.substr(start, request.find("\r\n", start) - start);
  const std::string port = address.substr(address.rfind(':') + 1);
  const std::string message = health.proof == "forged" ? challenge : challenge + ":" + port + ":" + client;
  std::string proof = qd::hmacSha256Hex(qd::toUtf8(key), message).value_or("");
  if (health.proof == "empty") proof.clear();
  if (health.proof == "short") proof.pop_back();
  if (health.proof == "long") proof += proof.front();
  return "X-Quilvera-Proof: " + proof + "\r\n";
}

void answer(SOCKET client, const HealthAnswer& health, const std::string& address,
            const std::string& clientAddress) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const int got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, got);
  }
  const std::string requestLine = request.substr(0, request.find("\r\n"));
  const size_t pathStart = requestLine.find(' ') + 1;
  const std::string path = requestLine.substr(pathStart, requestLine.find(' ', pathStart) - pathStart);
  int status = 404;
  std::string body = "not found";
  std::string proofLine;
  if (path == "/health.php") {
    Sleep(health.delay);
    status = health.status;
    body = health.body;
    proofLine = proofHeader(request, health, address, clientAddress);
  } else if (path == "/standin-quit") {
    status = 200;
    body = "bye";
  } else if (path == "/standin-hold") {
    CloseHandle(CreateFileW((ownDirectory() + L"\\standin-holding").c_str(), GENERIC_WRITE, 0,
                            nullptr, CREATE_ALWAYS, 0, nullptr));
    const std::wstring release = ownDirectory() + L"\\standin-release";
    while (GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
    status = 200;
    body = "released";
  }
  const std::string response = "HTTP/1.1 " + std::to_string(status) +
                               " Stand-in\r\n" + proofLine + "Content-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // Logged before the answer goes: the launcher, once answered, may append a line of its own
  // to the same log, and under Wine two appends at once can overwrite each other.
  write(STD_ERROR_HANDLE, address + " [" + std::to_string(status) + "]: " + requestLine + "\n");
  send(client, response.data(), static_cast<int>(response.size()), 0);
  if (path == "/standin-quit") {
    shutdown(client, SD_SEND);
    closesocket(client);
    ExitProcess(0);
  }
}

bool isIpv6(const std::string& address) { return address.starts_with("["); }

// Listens on "127.0.0.1:PORT" or "[::1]:PORT" as PHP's built-in server would, one connection
// at a time.
int serve(const std::string& address, const HealthAnswer& health) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const size_t colon = address.rfind(':');
  const u_short port = htons(static_cast<u_short>(std::atoi(address.c_str() + colon + 1)));
  const bool v6 = isIpv6(address);
  sockaddr_storage local{};
  int localSize = 0;
  if (v6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(local);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = port;
    inet_pton(AF_INET6, address.substr(1, colon - 2).c_str(), &in6.sin6_addr);
    localSize = sizeof in6;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(local);
    in4.sin_family = AF_INET;
    in4.sin_port = port;
    inet_pton(AF_INET, address.substr(0, colon).c_str(), &in4.sin_addr);
    localSize = sizeof in4;
  }
  SOCKET listener = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (bind(listener, reinterpret_cast<sockaddr*>(&local), localSize) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    write(STD_ERROR_HANDLE, "Failed to listen on " + address + " (reason: " +
                                std::to_string(WSAGetLastError()) + ")\n");
    return 1;
  }
  // Wine's table of listeners names no owning process (Windows' does): tests read it here.
  const std::wstring listens = ownDirectory() + (v6 ? L"\\standin-listens-ipv6-" : L"\\standin-listens-") +
                               qd::toWide(address.substr(colon + 1)) + L".txt";
  HANDLE marker = CreateFileW(listens.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
  const std::string pid = std::to_string(GetCurrentProcessId());
  DWORD done = 0;
  WriteFile(marker, pid.data(), static_cast<DWORD>(pid.size()), &done, nullptr);
  CloseHandle(marker);
  write(STD_ERROR_HANDLE, "PHP stand-in Development Server (http://" + address + ") started\n");
  for (;;) {
    sockaddr_storage from{};
    int fromSize = sizeof from;
    SOCKET client = accept(listener, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (client == INVALID_SOCKET) continue;
    char text[64] = "";
    if (from.ss_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(from).sin6_addr, text, sizeof text);
    } else {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(from).sin_addr, text, sizeof text);
    }
    answer(client, health, address, text);
    shutdown(client, SD_SEND);
    closesocket(client);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  recordRun(argc, argv);
  std::string serverAddress;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring_view(argv[i]) == L"-S") serverAddress = qd::toUtf8(argv[i + 1]);
  }
  HealthAnswer health;
  if (serverAddress.empty()) {
    runScript(readBeside(L"php-standin-run.txt").value_or("stdout OK"), health);
    return 0;
  }
  serverRun = true;
  const auto ipv6Script = isIpv6(serverAddress) ? readBeside(L"php-standin-server-ipv6.txt") : std::nullopt;
  runScript(ipv6Script ? *ipv6Script : readBeside(L"php-standin-server.txt").value_or(""), health);
  return serve(serverAddress, health);
}
