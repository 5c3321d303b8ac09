// The removal program as published, plus what tests/e2e/crash_build.h adds; its question is
// answered Yes without a screen. Built for the tests only, never into dist/.
#include <windows.h>

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "common/base/win/program_start.h"
#include "tests/e2e/crash_build.h"
#include "uninstaller/removal.h"
#include "uninstaller/removal_steps.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qd::beginProgram();
  qd::test::CrashBuild crashBuild;
  qd::test::CrashDesktop desktop;
  qd::SystemClock clock;
  qd::uninstaller::UninstallSteps steps(desktop, clock);
  qd::uninstaller::runRemoval(desktop, steps, clock);
  return 0;
}
