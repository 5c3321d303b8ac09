// The proof that a runtime directory works: its php.exe starts with its php.ini and has the
// extensions the application needs.
#pragma once

#include <chrono>
#include <string_view>

#include "common/base/error.h"

namespace qd::installer {

// The expression php.exe runs: "OK" when the extensions are there, "NO" otherwise.
inline constexpr std::string_view kValidationExpression =
    "echo extension_loaded('pdo_sqlite')&&extension_loaded('sqlite3')&&extension_loaded('curl')&&"
    "extension_loaded('openssl')&&extension_loaded('mbstring')&&class_exists('DOMDocument')"
    "?'OK':'NO';";

// How long php.exe may take to answer: it answers in a second, and in well under a minute on
// a PC whose scanner reads every DLL first; one that hangs (a DLL waiting for something, a
// broken build) would otherwise hold the installation, and the lock, for ever.
inline constexpr std::chrono::minutes kValidationLimit{2};

// Runs runtimeDir\php.exe -c runtimeDir\php.ini -r kValidationExpression and waits for it,
// `limit` at most, ending it then. Errors: the status query's error when php.exe is missing;
// "PHP no inició: <failure>; <output>" when it cannot start, exits non-zero or outlives the
// limit; "faltan extensiones de PHP: <output>" when the output, trimmed, is anything but "OK".
Status validateRuntime(std::string_view runtimeDir,
                       std::chrono::milliseconds limit = kValidationLimit);

}  // namespace qd::installer
