#include <windows.h>

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "common/net/net.h"
#include "common/base/win/program_start.h"
#include "launcher/run.h"

// A windowless GUI program that reads no arguments; its only output is an error box, and it
// always ends with 0.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qd::beginProgram();
  qd::WindowsDesktop desktop;
  qd::SystemNetwork network;
  qd::SystemClock clock;
  qd::launcher::runLauncher({network, desktop, clock});
  return 0;
}
