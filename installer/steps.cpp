#include "installer/steps.h"

#include "installer/backup.h"
#include "installer/deploy.h"
#include "installer/launcher_deploy.h"
#include "installer/migrate.h"
#include "installer/runtime/ensure_runtime.h"
#include "installer/shortcuts.h"

namespace qd::installer {

Result<std::string> InstallSteps::createLegacyBackup() {
  return installer::createLegacyBackup(clock_);
}

Result<std::string> InstallSteps::createBackup(std::string_view root) {
  return installer::createBackup(root, clock_);
}

Result<std::string> InstallSteps::installApp(std::string_view root) {
  return installer::installApp(root, clock_);
}

Status InstallSteps::migrateLegacy(std::string_view root, std::string_view appDir) {
  return installer::migrateLegacy(root, appDir);
}

Result<std::string> InstallSteps::ensureRuntime(std::string_view root) {
  return installer::ensureRuntime(root, desktop_);
}

Status InstallSteps::installLauncher(std::string_view root, std::string_view appDir) {
  return installer::installLauncher(root, appDir);
}

Status InstallSteps::createShortcuts(std::string_view root) {
  return installer::createShortcuts(root, desktop_);
}

}  // namespace qd::installer
