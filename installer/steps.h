// The steps that a run takes between choosing the mode and stamping the version, behind one
// interface so that the driver's sequence, boxes and log can be proven step by step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "common/base/error.h"
#include "common/install/layout.h"
#include "common/install/server_record.h"
#include "installer/runtime/ensure_runtime.h"

namespace qd::installer {

class Steps {
 public:
  virtual ~Steps() = default;
  // Ends this user's own running servers, each once it has finished the request it works on
  // (for a bounded time); gives what it ended.
  virtual Result<std::vector<EndedServer>> stopServer(std::string_view root) = 0;
  // Fails, with what is missing where, when the disks cannot hold what the run writes.
  virtual Status checkSpace(std::string_view root, const PreviousApp& previous, bool migration) = 0;
  // Each backup gives its archive's path, or an empty path when there was nothing to keep.
  virtual Result<std::string> createLegacyBackup() = 0;
  virtual Result<std::string> createBackup(std::string_view root, const PreviousApp& previous) = 0;
  // Gives the new application directory, already named by active-app.txt; `note` hears lines
  // for the log.
  virtual Result<std::string> installApp(std::string_view root, const PreviousApp& previous,
                                         const NoteFn& note) = 0;
  // Gives why each legacy folder it left where it was was refused; `note` hears lines for the
  // log.
  virtual Result<std::vector<std::string>> migrateLegacy(std::string_view root, std::string_view appDir,
                                                         const NoteFn& note) = 0;
  // Gives the directory of a runtime that passed validation; `note` hears lines for the log.
  virtual Result<std::string> ensureRuntime(std::string_view root,
                                            const std::function<void(std::string_view)>& note) = 0;
  virtual Status installLauncher(std::string_view root, std::string_view appDir) = 0;
  virtual Status createShortcuts(std::string_view root) = 0;
  // The removal program and the entry in Windows' list of installed programs that starts it.
  virtual Status registerRemoval(std::string_view root) = 0;
};

// The real steps, on the real disk, network and shell; PHP comes from `php` (the official
// release unless a test build says otherwise).
class InstallSteps final : public Steps {
 public:
  InstallSteps(Desktop& desktop, const Clock& clock, PhpSource php = officialPhp())
      : desktop_(desktop), clock_(clock), php_(std::move(php)) {}
  Result<std::vector<EndedServer>> stopServer(std::string_view root) override;
  Status checkSpace(std::string_view root, const PreviousApp& previous, bool migration) override;
  Result<std::string> createLegacyBackup() override;
  Result<std::string> createBackup(std::string_view root, const PreviousApp& previous) override;
  Result<std::string> installApp(std::string_view root, const PreviousApp& previous,
                                 const NoteFn& note) override;
  Result<std::vector<std::string>> migrateLegacy(std::string_view root, std::string_view appDir,
                                                 const NoteFn& note) override;
  Result<std::string> ensureRuntime(std::string_view root,
                                    const std::function<void(std::string_view)>& note) override;
  Status installLauncher(std::string_view root, std::string_view appDir) override;
  Status createShortcuts(std::string_view root) override;
  Status registerRemoval(std::string_view root) override;

 private:
  Desktop& desktop_;
  const Clock& clock_;
  PhpSource php_;
};

}  // namespace qd::installer
