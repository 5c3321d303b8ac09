// Figures of the system itself that the programs are built around, measured where the kit
// runs: how long a connection to a loopback port nobody listens on takes to fail (Windows
// retries it; Wine refuses at once), and what flushing each written file costs.
#pragma once

#include <string>

namespace qd::kit {

void printSystemFigures();

}  // namespace qd::kit
