#pragma once

#include <string>
#include <string_view>

namespace qd {

// The variable's value as UTF-8, empty when it is unset.
std::string getEnv(std::string_view name);

// The user's temporary directory (GetTempPathW: TMP, TEMP, USERPROFILE, ...), cleaned.
std::string userTempDir();

}  // namespace qd
