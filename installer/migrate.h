// Carrying the user's data over from the older machine-wide layout under C:\Quilvera Do.
#pragma once

#include <string_view>

#include "common/base/error.h"

namespace qd::installer {

// Copies the legacy data, secure and storage folders into the per-user layout, each only when
// its destination is missing. The legacy layout is only read.
Status migrateLegacy(std::string_view root, std::string_view appDir);

}  // namespace qd::installer
