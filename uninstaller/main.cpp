#include <windows.h>

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "common/base/win/program_start.h"
#include "uninstaller/removal.h"
#include "uninstaller/removal_steps.h"

// A windowless GUI program that reads no arguments: it asks, removes, and tells in message
// boxes; it always ends with 0.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qd::beginProgram();
  qd::WindowsDesktop desktop;
  qd::SystemClock clock;
  qd::uninstaller::UninstallSteps steps(desktop, clock);
  qd::uninstaller::runRemoval(desktop, steps, clock);
  return 0;
}
