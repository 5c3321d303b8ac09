// Starting other programs: the one-shot runs whose output the installer reads (php.exe to
// validate a runtime, cscript.exe for the shortcuts) and the detached starts of the launcher
// (the PHP server, the browser window). Command lines follow the Windows quoting rules;
// nothing but the intended standard handles is handed to a child.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/fs.h"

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
};
// `program` is the executable's full path; it is never looked up on the search path.
// Hidden window, standard input from the null device, standard output and error into one pipe
// in the order written; waits for the end without a time limit. The caller's environment and
// working directory. Fails only when the process cannot be started (systemError naming it).
Result<Captured> runCaptured(std::string_view program, std::span<const std::string> arguments);

// The one text for a non-zero exit status: "terminó con el código 3"; status values of
// 0xC0000000 and above (Windows' own failures, such as 0xC0000135 for a missing DLL) in
// hexadecimal: "terminó con el código 0xC0000135".
std::string exitStatusText(std::uint32_t exitCode);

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

}  // namespace qd
