// The removal program as published, plus what tests/e2e/crash_build.h adds; its question is
// answered Yes without a screen, as a user who goes ahead would. Built for the tests only,
// never into dist/.
#include <windows.h>

#include "common/clock.h"
#include "common/desktop.h"
#include "common/win/program_start.h"
#include "tests/e2e/crash_build.h"
#include "uninstaller/removal.h"
#include "uninstaller/removal_steps.h"

namespace {

class AnsweringYes final : public qd::Desktop {
 public:
  void message(std::string_view title, std::string_view text, unsigned style) override {
    real_.message(title, text, style);
  }
  bool ask(std::string_view, std::string_view) override { return true; }
  qd::Status shellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                          std::string_view directory, int showCommand) override {
    return real_.shellExecute(verb, file, parameters, directory, showCommand);
  }
  void shellChangeNotify(long event, unsigned flags) override { real_.shellChangeNotify(event, flags); }
  void progress(std::string_view text, std::uint64_t done, std::uint64_t total) override {
    real_.progress(text, done, total);
  }
  void endProgress() override { real_.endProgress(); }

 private:
  qd::WindowsDesktop real_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qd::beginProgram();
  qd::test::CrashBuild crashBuild;
  AnsweringYes desktop;
  qd::SystemClock clock;
  qd::uninstaller::UninstallSteps steps(desktop, clock);
  qd::uninstaller::runRemoval(desktop, steps);
  return 0;
}
