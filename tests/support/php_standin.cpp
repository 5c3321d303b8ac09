#include "tests/support/php_standin.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/process/process.h"
#include "common/base/text.h"
#include "tests/stubs/standin_text.h"
#include "tests/support/process_job.h"
#include "tests/support/scratch.h"

namespace qd::test {

// Binding to port 0 makes the system choose, and getsockname reads the choice back. The socket is
// closed before the return, so the port is not reserved for the caller.
int unusedLoopbackPort() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);  // port 0: the system picks
  int size = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(s);
  return ntohs(address.sin_port);
}

void installPhpStandin(std::string_view dir) {
  // Stand-in servers never end by themselves: they end with the test, however it ends.
  endStartedProgramsWithThisTest();
  makeDirectory(dir);
  const std::string target = joinPath(dir, "php.exe");
  // An existing php.exe is overwritten (FALSE). A failed assertion leaves only this function; the
  // calling test goes on unless it checks.
  ASSERT_TRUE(CopyFileW(toWide(QD_PHP_STANDIN_EXE).c_str(), toWide(target).c_str(), FALSE))
      << "could not copy the stand-in to " << target << ": " << GetLastError();
}

void setPhpRunScript(std::string_view dir, std::string_view script) {
  writeText(joinPath(dir, "php-standin-run.txt"), script);
}

void setPhpServerScript(std::string_view dir, std::string_view script) {
  writeText(joinPath(dir, "php-standin-server.txt"), script);
}

void setPhpTwinServerScript(std::string_view dir, std::string_view script) {
  writeText(joinPath(dir, "php-standin-server-ipv6.txt"), script);
}

std::string PhpStandinRun::env(std::string_view name) const {
  for (const std::string& entry : environment) {
    const std::string_view entryName = environmentName(entry);
    // The size check skips an entry that has no value part to cut out. An entry "NAME=" gives an
    // empty string, which stays distinct from "<unset>".
    if (entryName.size() < entry.size() && equalFold(entryName, name)) {
      return entry.substr(entryName.size() + 1);
    }
  }
  return "<unset>";
}

namespace {

bool isTwinRun(const PhpStandinRun& run) {
  const auto s = std::find(run.argv.begin(), run.argv.end(), "-S");
  return s != run.argv.end() && s + 1 != run.argv.end() && (s + 1)->starts_with("[::1]");
}

}  // namespace

std::vector<PhpStandinRun> readPhpStandinRuns(std::string_view dir) {
  auto runs = readAllPhpStandinRuns(dir);
  std::erase_if(runs, isTwinRun);
  return runs;
}

std::vector<PhpStandinRun> readPhpStandinTwinRuns(std::string_view dir) {
  auto runs = readAllPhpStandinRuns(dir);
  std::erase_if(runs, [](const PhpStandinRun& run) { return !isTwinRun(run); });
  return runs;
}

// A "run" line opens a run, the key=value lines after it fill the newest one, and "end" closes it.
// With "run", "pid=12", "end", "run", "pid=13", only the run with pid 12 is returned.
std::vector<PhpStandinRun> readAllPhpStandinRuns(std::string_view dir) {
  std::vector<PhpStandinRun> runs;
  const std::string text = readFile(joinPath(dir, "php-standin-record.txt")).value_or("");
  bool complete = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line == "run") {
      runs.emplace_back();
      complete = false;
      continue;
    }
    if (line == "end") {
      complete = true;
      continue;
    }
    // The first '=' splits the line, so "env=A=1" has the key "env" and keeps "A=1" whole for the
    // value.
    const size_t equals = line.find('=');
    if (runs.empty() || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value = unescapeValue(line.substr(equals + 1));
    PhpStandinRun& run = runs.back();
    if (key == "pid") run.pid = std::stoul(value);
    else if (key == "commandLine") run.commandLine = value;
    else if (key == "argv") run.argv.push_back(value);
    else if (key == "crtArgv") run.crtArgv.push_back(value);
    else if (key == "cwd") run.workingDirectory = value;
    else if (key == "showWindow") run.showWindow = value;
    else if (key == "stdin") run.standardInput = value;
    else if (key == "console") run.console = value;
    else if (key == "probe") run.probe = value;
    else if (key == "env") run.environment.push_back(value);
  }
  if (!complete) runs.pop_back();  // still being written
  return runs;
}

// Runs on [::1] do not count towards `count`. A timeout fails the test without stopping it, and
// the list may then be shorter than `count`, so check its size before indexing.
std::vector<PhpStandinRun> waitForPhpStandinRuns(std::string_view dir, size_t count) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto runs = readPhpStandinRuns(dir);
    if (runs.size() >= count) return runs;
    Sleep(100);
  }
  ADD_FAILURE() << "the stand-in in " << dir << " did not record " << count << " runs";
  return readPhpStandinRuns(dir);
}

std::optional<std::vector<Listener>> StandinNetwork::listeners(std::uint16_t port) {
  auto rows = NetworkOver::listeners(port);
  if (!rows) return rows;
  for (Listener& row : *rows) {
    if (row.pid == 0 && !row.everyAddress) row.pid = standinOwner(port, row.family).value_or(0);
  }
  return rows;
}

std::optional<std::uint32_t> StandinNetwork::standinOwner(std::uint16_t port, Loopback at) {
  for (const std::string& dir : dirs_) {
    const auto said = readFile(joinPath(
        dir, format(at == Loopback::v6 ? "standin-listens-ipv6-%d.txt" : "standin-listens-%d.txt", port)));
    if (!said) continue;
    const auto pid = static_cast<DWORD>(std::stoul(*said));
    // Only while it runs: a port it held may have gone to another program since.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) continue;
    // A process handle is signalled once the process ends, so a zero wait that times out means it
    // still runs.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    if (running) return pid;
  }
  return std::nullopt;
}

// The thread starts in the initializer list and writes answer_, so answer_ must stay declared
// before user_. After 400 waits of 50 ms the constructor returns even if nothing is held;
// holding() tells which.
HeldRequest::HeldRequest(std::string dir, std::uint16_t port)
    : dir_(std::move(dir)), user_([this, port] {
        answer_ = loopbackGet(port, "/standin-hold", {}, {.whole = std::chrono::seconds(60)})
                      .value_or(HttpAnswer{})
                      .body;
      }) {
  for (int waited = 0; !holding() && waited < 400; ++waited) Sleep(50);
}

// Releasing comes first, or the join could last until the request's own 60 s limit. The join is
// needed because destroying a joinable thread ends the program.
HeldRequest::~HeldRequest() {
  release();
  if (user_.joinable()) user_.join();
}

bool HeldRequest::holding() const { return exists(joinPath(dir_, "standin-holding")); }

void HeldRequest::release() { writeText(joinPath(dir_, "standin-release"), ""); }

// Joining before the read keeps it from racing with the thread's write. Call release() first, or
// this blocks until the request ends otherwise.
std::string HeldRequest::answer() {
  if (user_.joinable()) user_.join();
  return answer_;
}

void endPhpStandin(const PhpStandinRun& run) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                               FALSE, run.pid);
  if (process == nullptr) return;  // already gone
  // The pid may have been given to another process since: end only the stand-in's own file.
  wchar_t image[32768];
  DWORD length = 32768;
  // `length` goes in as the buffer's size and comes back as the path's length. The recorded first
  // argument must equal the full image path, apart from letter case, or nothing is ended.
  if (QueryFullProcessImageNameW(process, 0, image, &length) && !run.argv.empty() &&
      equalFold(toUtf8({image, length}), run.argv.front())) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10'000);
  }
  CloseHandle(process);
}

void endPhpStandins(std::string_view dir) {
  for (const PhpStandinRun& run : readPhpStandinRuns(dir)) endPhpStandin(run);
}

}  // namespace qd::test
