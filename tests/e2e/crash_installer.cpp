// The installer as published, plus what tests/e2e/crash_build.h adds: crash points that end
// it, the listing of the points reached and the disk ledger's report; and, with
// QD_CRASH_PHP_URL and QD_CRASH_PHP_SHA256, the PHP archive fetched from that address (the
// tests' loopback HTTPS server) instead of the official one. Built for the tests only, never
// into dist/.
#include <windows.h>

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "common/base/env.h"
#include "common/base/win/program_start.h"
#include "installer/driver.h"
#include "installer/steps.h"
#include "tests/e2e/crash_build.h"

namespace {

qd::installer::PhpSource phpSource() {
  const std::string url = qd::getEnv("QD_CRASH_PHP_URL");
  if (url.empty()) return qd::installer::officialPhp();
  return {{url}, qd::getEnv("QD_CRASH_PHP_SHA256")};
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qd::beginProgram();
  qd::test::CrashBuild crashBuild;
  qd::test::CrashDesktop desktop;
  qd::SystemClock clock;
  qd::installer::InstallSteps steps(desktop, clock, phpSource());
  qd::installer::runInstaller(desktop, clock, steps);
  return 0;
}
