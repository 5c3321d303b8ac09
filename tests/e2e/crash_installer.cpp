// The installer as published, plus one thing: it ends itself, as abruptly as a kill or a power
// cut would end it, at the crash point that QD_CRASH_POINT names, with the status 86 that
// tells the test the point was reached. The value is a point's name ("tree-written"), or a
// name, a colon and the last element of what it concerns ("written:active-app.txt",
// "archive-renamed:Instalador_Pre_v1.26.6_"). Built for the tests only, never into dist/.
#include <windows.h>

#include <string>

#include "common/clock.h"
#include "common/crash_point.h"
#include "common/desktop.h"
#include "common/env.h"
#include "installer/driver.h"

namespace {

constexpr UINT kCrashedStatus = 86;

std::string_view lastElement(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void endAtTheNamedPoint(std::string_view point, std::string_view subject) {
  static const std::string wanted = qd::getEnv("QD_CRASH_POINT");
  if (wanted == point || wanted == std::string(point) + ":" + std::string(lastElement(subject))) {
    TerminateProcess(GetCurrentProcess(), kCrashedStatus);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qd::setCrashHook(&endAtTheNamedPoint);
  qd::WindowsDesktop desktop;
  qd::SystemClock clock;
  qd::installer::InstallSteps steps(desktop, clock);
  qd::installer::runInstaller(desktop, clock, steps);
  return 0;
}
