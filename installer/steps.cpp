/*
 * Binds each step of the driver's sequence to the free function that does the work, handing it the
 * desktop, clock and PHP source held by the object. The backups and the deployment also get a
 * progress report that lives as long as the call. Results and errors go back to the driver
 * unchanged.
 */
#include "installer/steps.h"

#include "common/install/backup.h"
#include "common/desktop/progress.h"
#include "common/install/server_record.h"
#include "installer/deploy.h"
#include "installer/launcher_deploy.h"
#include "installer/migrate.h"
#include "installer/progress_texts.h"
#include "installer/removal_deploy.h"
#include "installer/runtime/ensure_runtime.h"
#include "installer/shortcuts.h"
#include "installer/space_check.h"

namespace qd::installer {

Result<std::vector<EndedServer>> InstallSteps::stopServer(std::string_view root) {
  // Needed only for this call, so it is local and not a member.
  SystemNetwork network;
  return stopOwnServerShowing(root, network, desktop_);
}

// Each long step reports its progress only while it runs: the report is gone, and the window
// with it, before the driver shows any box.
Result<std::string> InstallSteps::createLegacyBackup() {
  ProgressReport report(desktop_, clock_, backupProgressText);
  // The qualifier is needed: inside the class the bare name finds this method, which hides the
  // free function. The same holds for the other steps that share a name with theirs.
  return qd::createLegacyBackup(clock_, report.callback());
}

Status InstallSteps::checkSpace(std::string_view root, const PreviousApp& previous, bool migration) {
  // The archives are measured against the documents folder's volume and the rest against the
  // root's; the estimate is made afresh from the disk at each call.
  return installer::checkSpace(root, documentsRoot(), spaceNeeds(root, previous, migration));
}

Result<std::string> InstallSteps::createBackup(std::string_view root, const PreviousApp& previous) {
  ProgressReport report(desktop_, clock_, backupProgressText);
  return qd::createBackup(root, previous, clock_, report.callback());
}

Result<std::string> InstallSteps::installApp(std::string_view root, const PreviousApp& previous,
                                             const NoteFn& note) {
  ProgressReport report(desktop_, clock_, deployProgressText);
  return installer::installApp(root, previous, clock_, appTree(), report.callback(), note);
}

Result<std::vector<std::string>> InstallSteps::migrateLegacy(std::string_view root, std::string_view appDir,
                                                             const NoteFn& note) {
  // The user's SID is obtained before the migration starts, so a failure here ends the step with
  // no folder touched.
  auto user = currentUserSid();
  if (!user) return std::unexpected(user.error());
  return installer::migrateLegacy(root, appDir, *user, note);
}

Result<std::string> InstallSteps::ensureRuntime(
    std::string_view root, const std::function<void(std::string_view)>& note) {
  // No progress report is made here: the desktop and clock go down to the callee instead.
  return installer::ensureRuntime(root, desktop_, clock_, php_, note);
}

Status InstallSteps::installLauncher(std::string_view root, std::string_view appDir) {
  return installer::installLauncher(root, appDir);
}

Status InstallSteps::createShortcuts(std::string_view root) {
  return installer::createShortcuts(root, desktop_);
}

Status InstallSteps::registerRemoval(std::string_view root) {
  return installer::registerRemoval(root, clock_);
}

}  // namespace qd::installer
