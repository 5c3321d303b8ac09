// The launcher's whole run: a current server, the application opened on it, or one error box.
#pragma once

#include <string_view>

#include "launcher/server.h"

namespace qd::launcher {

// What the small window says while a launch waits for an installer, a removal or another
// launch to finish. Closing it gives the launch up.
inline constexpr std::string_view kWaitingForLockText =
    "Quilvéra Do se abrirá en cuanto termine la instalación, la desinstalación o la apertura que "
    "está en curso…";

// Every failure ends in a single error box through `launch.desktop`; nothing is returned.
void runLauncher(const Launch& launch);

}  // namespace qd::launcher
