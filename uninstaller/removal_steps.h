// The removal's real steps, on the real disk, registry and shell.
#pragma once

#include "common/clock.h"
#include "common/desktop.h"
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

// Moves `program` into `tempDir` under a name of its own, when it lies inside `root`; a
// program elsewhere is left where it is.
Status moveOutOfRoot(std::string_view program, std::string_view root, std::string_view tempDir,
                     const Clock& clock);

// Removes every entry of `root` but "data" and "secure" (letter case ignored, as Windows
// names them), going on past failures and reporting them all in one error. The root itself,
// and its parent folder of the publisher, go too when nothing is left in them.
Status removeAllButData(std::string_view root);

}  // namespace qd::uninstaller
