// The proof that a runtime directory works: its php.exe starts with its php.ini and has the
// extensions the application needs.
#pragma once

#include <string_view>

#include "common/base/error.h"

namespace qd::installer {

// The expression php.exe runs: "OK" when the extensions are there, "NO" otherwise.
inline constexpr std::string_view kValidationExpression =
    "echo extension_loaded('pdo_sqlite')&&extension_loaded('sqlite3')&&extension_loaded('curl')&&"
    "extension_loaded('openssl')&&extension_loaded('mbstring')&&class_exists('DOMDocument')"
    "?'OK':'NO';";

// Runs runtimeDir\php.exe -c runtimeDir\php.ini -r kValidationExpression and waits for it.
// Errors: the status query's error when php.exe is missing; "PHP no inició: <failure>; <output>"
// when it cannot start or exits non-zero; "faltan extensiones de PHP: <output>" when the
// output, trimmed, is anything but "OK".
Status validateRuntime(std::string_view runtimeDir);

}  // namespace qd::installer
