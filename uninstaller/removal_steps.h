// The removal's real steps, on the real disk, registry and shell.
#pragma once

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "uninstaller/removal.h"

namespace qd::uninstaller {

class UninstallSteps final : public RemovalSteps {
 public:
  UninstallSteps(Desktop& desktop, const Clock& clock) : desktop_(desktop), clock_(clock) {}
  Status stopServer(std::string_view root) override;
  Result<std::string> createBackup(std::string_view root) override;
  Status moveProgramOut(std::string_view root) override;
  void removeShortcuts() override;
  Status removeInstallation(std::string_view root) override;
  Status removeEntry() override;

 private:
  Desktop& desktop_;
  const Clock& clock_;
};

// Puts `program` aside out of `root` (removalAside), when it lies inside `root`; a program
// elsewhere is left where it is. First deletes the copies that earlier removals left there and
// that no longer run.
Status moveOutOfRoot(std::string_view program, std::string_view root);

// Removes every entry of `root` but the user's own: "data", "secure" and "storage" (letter case
// ignored, as Windows names them). First the storage one an earlier removal kept and the active
// version's become one, in the one the user worked in last (carryLaterStorage), while
// active-app.txt still says which; then the pointer goes, and the active version's storage
// is moved to "storage", so that the next installation starts from it and no launch meanwhile
// serves a version without it. Then everything else, every version but the active one, and the
// active one last, so that a stop anywhere leaves the storage kept or still whole in the active
// version. Goes on past failures and reports them all in one error; when the storage cannot be
// kept, the active version stays. The root itself, and its parent folder of the publisher, go
// too when nothing is left in them.
Status removeAllButUserFiles(std::string_view root);

}  // namespace qd::uninstaller
