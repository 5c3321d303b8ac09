// Opening the application in a browser: an Edge application window when Edge can be started,
// otherwise the user's default browser through the shell.
#pragma once

#include <cstdint>

#include "common/desktop.h"
#include "common/error.h"

namespace qd::launcher {

// Starts msedge.exe from the first Edge folder that has it (ProgramFiles(x86), then
// ProgramFiles) with an application window on http://127.0.0.1:<port>/, or hands that address
// to the shell. Fails only when the shell fails too.
Status openApp(std::uint16_t port, Desktop& desktop);

}  // namespace qd::launcher
