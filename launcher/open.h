// Opening the application in a browser: an Edge application window when Edge can be started,
// otherwise the user's default browser through the shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/desktop.h"
#include "common/error.h"

namespace qd::launcher {

// The address that opens the application of the server on `port` with its access key; the
// application answers it with a cookie and sends the browser on to the same address without
// the key.
std::string appAddress(std::uint16_t port, std::string_view key);

// Starts msedge.exe from the first Edge folder that has it (ProgramFiles(x86), then
// ProgramFiles) with an application window on appAddress, or hands that address to the shell.
// Fails only when the shell fails too.
Status openApp(std::uint16_t port, std::string_view key, Desktop& desktop);

}  // namespace qd::launcher
