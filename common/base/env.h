// What the process learns from Windows about where it runs: environment variables and the
// system's own folders.
#pragma once

#include <string>
#include <string_view>

namespace qd {

// The variable's value as UTF-8, empty when it is unset.
std::string getEnv(std::string_view name);

// The system directory (GetSystemDirectoryW), where system programs are started from by
// their full path, never through the search path.
std::string systemDirectory();

// The full path of the running program's own file.
std::string currentProgram();

// The user's temporary directory (GetTempPathW: TMP, TEMP, USERPROFILE, ...), cleaned.
std::string userTempDir();

}  // namespace qd
