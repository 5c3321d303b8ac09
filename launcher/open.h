// Opening the application in a browser: an Edge application window when Edge can be started,
// otherwise the user's default browser through the shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/desktop/desktop.h"
#include "common/base/error.h"

namespace qd::launcher {

// The host name under which the application of the server holding `key` is opened:
// "quilvera-", the first 32 hexadecimal digits of SHA-256 of "host:" and the key, and
// ".localhost". Browsers send a host's cookies to every port of it; a name of the server's own
// keeps its cookie from the listeners on other loopback ports, and nobody without the key can
// know it. Chromium-based browsers (Edge among them) take every name under .localhost for the
// loopback address without asking DNS. The application derives the same name from the key it
// was given.
Result<std::string> ownHostName(std::string_view key);

// The address that opens the application of the server on `port` with its access key, on the
// server's own host name; the application answers it with a cookie for that name only and
// sends the browser on to the same address without the key.
Result<std::string> appAddress(std::uint16_t port, std::string_view key);

// Starts msedge.exe from the first Edge folder that has it (ProgramFiles(x86), then
// ProgramFiles) with an application window on appAddress, or hands that address to the shell.
// Fails only when the shell fails too.
Status openApp(std::uint16_t port, std::string_view key, Desktop& desktop);

}  // namespace qd::launcher
