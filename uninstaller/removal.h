// The removal of the installation from this user's account, as one sequence of steps behind
// an interface, so that its order and its boxes can be proven step by step.
#pragma once

#include <string>
#include <string_view>

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "common/install/server_record.h"
#include "common/base/error.h"

namespace qd::uninstaller {

class RemovalSteps {
 public:
  virtual ~RemovalSteps() = default;
  // Ends this user's own local server, whose runtime files would otherwise stay in use.
  virtual Status stopServer(std::string_view root) = 0;
  // The final archive of the user's data, made as the installer makes its own, with the
  // storage of every version folder that is about to go; gives its path, or an empty path when
  // there was nothing to keep.
  virtual Result<std::string> createBackup(std::string_view root) = 0;
  // Takes the running removal program out of the install root (a running program's file can
  // be renamed, not deleted).
  virtual Status moveProgramOut(std::string_view root) = 0;
  // The desktop and Start-menu shortcuts of every version; failures are ignored.
  virtual void removeShortcuts() = 0;
  // Everything in the install root except data, secure and the launch lock's file. Goes on
  // past a failure, which it then reports.
  virtual Status removeInstallation(std::string_view root) = 0;
  // The entry in Windows' list of installed programs.
  virtual Status removeEntry() = 0;
};

// Asks first; on anything but Yes it ends having changed nothing. A failure before anything
// is removed ends it with an error box; at the end a box says what went and what stayed.
// Nothing is done without the launch lock, which it waits for with a window that the user may
// close to give the removal up.
void runRemoval(Desktop& desktop, RemovalSteps& steps, const Clock& clock);

}  // namespace qd::uninstaller
