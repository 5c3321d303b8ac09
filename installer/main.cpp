#include <windows.h>

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "common/base/win/program_start.h"
#include "installer/driver.h"

// A windowless GUI program: message boxes are its only output, and it always ends with 0.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qd::beginProgram();
  qd::WindowsDesktop desktop;
  qd::SystemClock clock;
  qd::installer::InstallSteps steps(desktop, clock);
  qd::installer::runInstaller(desktop, clock, steps);
  return 0;
}
