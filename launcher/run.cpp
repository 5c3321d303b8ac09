#include "launcher/run.h"

#include <chrono>
#include <string>

#include "common/layout.h"
#include "common/process.h"
#include "common/progress.h"
#include "common/server_record.h"
#include "common/text.h"
#include "common/version.h"
#include "launcher/open.h"
#include "launcher/server.h"

namespace qd::launcher {
namespace {

using namespace std::chrono_literals;

// How often a waiting launch tries the lock again, and so updates its window.
constexpr std::chrono::milliseconds kLockRetry{250};

// Waits for the launch lock for as long as its holder lives, without a time limit: an update
// or a removal may work for many minutes, and a launch that went on meanwhile would start PHP
// from files being replaced. A holder that dies leaves the lock free. After about a second a
// small window says what the launch waits for.
SessionLock waitForLaunches(std::string_view root, const Launch& launch) {
  ProgressReport shown(launch.desktop, launch.clock,
                       [](std::uint64_t, std::uint64_t) { return std::string(kWaitingForLockText); });
  for (;;) {
    SessionLock lock = holdLaunches(root, kLockRetry);
    // A lock that cannot be made at all is not waited for.
    if (lock.held() || !lock.usable()) return lock;
    shown.update(0, 0);
  }
}

Result<LocalServer> startServerAlone(const Launch& launch) {
  const std::string root = rootDir();
  // A second launch waits for the first and then finds its server to reuse; one during an
  // update or a removal waits for its end.
  const SessionLock lock = waitForLaunches(root, launch);
  // Launchers that an update put aside while they ran have ended by now, or will next time.
  removeLauncherLeftovers(root);
  return startServer(launch);
}

}  // namespace

void runLauncher(const Launch& launch) {
  Desktop& desktop = launch.desktop;
  const auto server = startServerAlone(launch);
  const Status opened =
      server ? openApp(server->port, server->key, desktop) : std::unexpected(server.error());
  if (opened) return;
  // The installer repairs whatever is missing or broken, so that is what the user is sent to.
  desktop.message(kBoxTitle,
                  "No pudo abrirse el sistema.\n\n" + opened.error().text +
                      "\n\nEjecute nuevamente el instalador para reparar.",
                  kBoxError);
}

}  // namespace qd::launcher
