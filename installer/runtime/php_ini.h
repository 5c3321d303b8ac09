// The php.ini that every runtime directory gets: the extensions the application needs, the CA
// bundle beside php.exe, and the error log and sessions shared under the install root.
#pragma once

#include <string_view>

#include "common/base/error.h"

namespace qd::installer {

// Writes runtimeDir\php.ini (24 lines, CR LF) through writeAtomic, after creating
// root\runtime\sessions (whose failure is ignored). The result is that of writeAtomic.
Status writePHPIni(std::string_view runtimeDir, std::string_view root);

}  // namespace qd::installer
