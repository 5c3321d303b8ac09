// Starting other programs: the one-shot runs whose output the installer reads (php.exe to
// validate a runtime, cscript.exe for the shortcuts) and the detached starts of the launcher
// (the PHP server, the browser window). Command lines follow the Windows quoting rules;
// nothing but the intended standard handles is handed to a child.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/files/fs.h"

namespace qd {

// One argument quoted so that CommandLineToArgvW and the C runtime read it back whole
// (blanks, tabs, double quotes, trailing backslashes; an empty argument becomes "").
std::string quoteArgument(std::string_view argument);
// The program and each argument quoted, separated by single blanks.
std::string commandLine(std::string_view program, std::span<const std::string> arguments);

// The name in an environment entry "NAME=value"; Windows' per-drive entries such as
// "=C:=C:\dir" keep their leading equals sign.
std::string_view environmentName(std::string_view entry);

struct EnvVar {
  std::string name;
  std::string value;
};
// Entries "NAME=value" of `inherited` with every override replacing an entry of the same name
// (letter case ignored), the overrides appended in their own order.
std::vector<std::string> withOverrides(std::span<const std::string> inherited,
                                       std::span<const EnvVar> overrides);

struct Captured {
  std::uint32_t exitCode = 0;
  std::string output;
  // Set to the time limit when the program outlived it and was ended (exitCode is then ours).
  std::optional<std::chrono::milliseconds> outlived;

  bool succeeded() const { return !outlived && exitCode == 0; }
};
// `program` is the executable's full path; it is never looked up on the search path.
// Hidden window, standard input from the null device, standard output and error into one pipe
// in the order written; waits for the end for `limit` at most, and ends the program when it
// is still running then (a stuck child never holds its caller up for ever). The caller's
// environment and working directory. Fails only when the process cannot be started
// (systemError naming it).
Result<Captured> runCaptured(std::string_view program, std::span<const std::string> arguments,
                             std::chrono::milliseconds limit);

// The one text for a non-zero exit status: "terminó con el código 3"; status values of
// 0xC0000000 and above (Windows' own failures, such as 0xC0000135 for a missing DLL) in
// hexadecimal: "terminó con el código 0xC0000135".
std::string exitStatusText(std::uint32_t exitCode);
// Why a run did not succeed: exitStatusText, or for one that outlived its limit
// "no terminó en 60 s y se detuvo" (whole seconds, rounded up).
std::string failureText(const Captured& run);

struct DetachedStart {
  std::string workingDirectory;        // empty: the caller's own
  std::vector<EnvVar> environment;     // overrides on the inherited environment
  const AppendFile* output = nullptr;  // standard output and error; the null device when absent
};
// SW_HIDE, creation flags 0x208 (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP), standard input from
// the null device, a CREATE_UNICODE_ENVIRONMENT block; the process handle is given up at once.
// `program` is the executable's full path, as for runCaptured.
Status startDetached(std::string_view program, std::span<const std::string> arguments,
                     const DetachedStart& how);

// A process told apart from any later one that gets the same id: ids are recycled, creation
// times (100 ns units since 1601-01-01 UTC) are not.
struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;
};

// A process started detached whose end its starter still watches; it is never stopped when
// this object goes away.
class WatchedProcess {
 public:
  WatchedProcess(WatchedProcess&& other) noexcept;
  WatchedProcess& operator=(WatchedProcess&& other) noexcept;
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;
  ~WatchedProcess();

  ProcessIdentity identity() const { return identity_; }
  // Waits at most `limit` for the process to end: its exit status once it has ended,
  // nothing while it runs.
  std::optional<std::uint32_t> waitForExit(std::chrono::milliseconds limit) const;

 private:
  friend Result<WatchedProcess> startWatched(std::string_view, std::span<const std::string>,
                                             const DetachedStart&);
  WatchedProcess(void* handle, ProcessIdentity identity) : handle_(handle), identity_(identity) {}
  void* handle_;
  ProcessIdentity identity_;
};

// As startDetached, but the handle is kept so that the caller can tell when the process ends.
Result<WatchedProcess> startWatched(std::string_view program, std::span<const std::string> arguments,
                                    const DetachedStart& how);

// True when the process `who` still runs (same id and creation time) and `isOurs` accepts the
// full path of its image; false too when this user may not look at it.
bool stillRuns(const ProcessIdentity& who, const std::function<bool(std::string_view image)>& isOurs);

// Ends the process `who` (TerminateProcess, exit status 1) and waits up to `wait` for its end,
// but only when that very process still runs (same id and creation time) and `isOurs` accepts
// the full path of its image. True when it was ended; false when no such process runs or it
// is not ours, or this user may not open it. Fails when ending it or waiting for it fails.
Result<bool> endProcessIf(const ProcessIdentity& who,
                          const std::function<bool(std::string_view image)>& isOurs,
                          std::chrono::milliseconds wait);

// True when both paths name the same existing file (same volume, same file index), whatever
// the spelling (short names, letter case, links).
bool sameFile(std::string_view a, std::string_view b);

}  // namespace qd
