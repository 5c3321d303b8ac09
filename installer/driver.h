#pragma once

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "installer/steps.h"

namespace qd::installer {

// One whole installation run, from the install root to the launcher's start.
// Every outcome is reported through `desktop`; nothing is returned.
void runInstaller(Desktop& desktop, const Clock& clock, Steps& steps);

}  // namespace qd::installer
