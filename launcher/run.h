// The launcher's whole run: a current server, the application opened on it, or one error box.
#pragma once

#include "common/desktop.h"
#include "common/net.h"

namespace qd::launcher {

// Every failure ends in a single error box through `desktop`; nothing is returned.
void runLauncher(Desktop& desktop, Network& network);

}  // namespace qd::launcher
