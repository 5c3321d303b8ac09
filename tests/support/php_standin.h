// The php.exe stand-in (tests/stubs/php_standin.cpp) seen from a test: put it in a runtime
// directory, tell it what to answer, read back how it was started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "common/net/net.h"
#include "tests/support/network_over.h"

namespace qd::test {

// A loopback port that nothing listens on right now, for a stand-in server.
int unusedLoopbackPort();

// Copies the stand-in to dir\php.exe.
void installPhpStandin(std::string_view dir);

// The script for one-shot runs (anything but a server command line), e.g.
// "stderr PHP Warning: ...\\r\\n\nstdout OK\nexit 0\n"; see the stand-in for the lines.
void setPhpRunScript(std::string_view dir, std::string_view script);
// The script for server runs ("-S"): "status 500", "body ...", "delay 2500", "exit 1", ...
void setPhpServerScript(std::string_view dir, std::string_view script);
// The script for server runs on [::1] alone, when they should differ.
void setPhpTwinServerScript(std::string_view dir, std::string_view script);

// How one run of the stand-in found itself started.
struct PhpStandinRun {
  unsigned long pid = 0;
  std::string commandLine;           // GetCommandLineW
  std::vector<std::string> argv;     // CommandLineToArgvW's reading
  std::vector<std::string> crtArgv;  // the C runtime's reading
  std::string workingDirectory;
  std::string showWindow;            // wShowWindow in decimal, or "default"
  std::string standardInput;         // "device" (the null device), "console", "pipe", "disk", "none"
  std::string console;               // "window", "hidden" or "none"
  std::string probe;                 // the file behind QD_STANDIN_PROBE's handle, or "none"
  std::vector<std::string> environment;  // "NAME=value", in the block's order

  // The value of `name` in the environment (letter case ignored), or "<unset>".
  std::string env(std::string_view name) const;
};

// Every complete run recorded in dir, oldest first; none when nothing was recorded. The
// server runs on [::1] (the twins that the launcher starts beside each server) are left out,
// and read apart by readPhpStandinTwinRuns; readAllPhpStandinRuns gives both.
std::vector<PhpStandinRun> readPhpStandinRuns(std::string_view dir);
std::vector<PhpStandinRun> readPhpStandinTwinRuns(std::string_view dir);
std::vector<PhpStandinRun> readAllPhpStandinRuns(std::string_view dir);

// Waits (20 s at most) until `count` runs are recorded in dir, for programs started detached;
// returns what is recorded then.
std::vector<PhpStandinRun> waitForPhpStandinRuns(std::string_view dir, size_t count);

// The real loopback network, except that the owner of a listener comes from what the
// stand-ins in `dirs` say about themselves: Wine's table of listeners names no owning process
// (Windows' does, which the checklist proves).
class StandinNetwork final : public NetworkOver {
 public:
  explicit StandinNetwork(std::vector<std::string> dirs) : dirs_(std::move(dirs)) {}
  std::optional<std::vector<Listener>> listeners(std::uint16_t port) override;

 private:
  // The running stand-in of `dirs` that says it listens on `at` at `port`.
  std::optional<std::uint32_t> standinOwner(std::uint16_t port, Loopback at);

  std::vector<std::string> dirs_;
};

// The user's long request (a stamping, a backup) held open on the stand-in server of `dir`
// until the test lets it go; the stand-in answers nothing else meanwhile, as PHP's server does.
class HeldRequest {
 public:
  // Returns once the stand-in holds the request (20 s at most).
  HeldRequest(std::string dir, std::uint16_t port);
  ~HeldRequest();
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;
  bool holding() const;
  void release();
  // What the user got, once the request has ended.
  std::string answer();

 private:
  std::string dir_;
  std::string answer_;
  std::thread user_;
};

// Ends a stand-in that still runs (a server), by the pid it recorded, and waits for its end.
void endPhpStandin(const PhpStandinRun& run);
// Ends every stand-in recorded in dir that still runs there: for a fixture's destructor, so
// that no server outlives its test (it would hold the test's output open).
void endPhpStandins(std::string_view dir);

}  // namespace qd::test
