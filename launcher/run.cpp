#include "launcher/run.h"

#include <chrono>
#include <optional>
#include <string>

#include "common/install/layout.h"
#include "common/process/process.h"
#include "common/desktop/progress.h"
#include "common/install/server_record.h"
#include "common/base/text.h"
#include "common/base/version.h"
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
// small window says what the launch waits for; the user may close it, which gives the launch
// up (nothing when it was closed).
std::optional<SessionLock> waitForLaunches(std::string_view root, const Launch& launch) {
  const std::uint64_t start = launch.clock.ticksMs();
  bool shown = false;
  std::optional<SessionLock> got;
  for (;;) {
    SessionLock lock = holdLaunches(root, kLockRetry);
    // A window closed while the lock was being tried is the user's answer too, however soon
    // the lock came after it.
    if (shown && launch.desktop.progressDismissed()) break;
    // A lock that cannot be made at all is not waited for.
    if (lock.held() || !lock.usable()) {
      got.emplace(std::move(lock));
      break;
    }
    if (shown || launch.clock.ticksMs() - start >= kProgressDelayMs) {
      shown = true;
      launch.desktop.closableProgress(kWaitingForLockText);
    }
  }
  if (shown) launch.desktop.endProgress();
  return got;
}

// The server to open, or nothing when the user gave the launch up while it waited.
std::optional<Result<LocalServer>> startServerAlone(const Launch& launch) {
  const std::string root = rootDir();
  // A second launch waits for the first and then finds its server to reuse; one during an
  // update or a removal waits for its end.
  const std::optional<SessionLock> lock = waitForLaunches(root, launch);
  if (!lock) return std::nullopt;
  // Launchers that an update put aside while they ran have ended by now, or will next time.
  removeLauncherLeftovers(root);
  return startServer(launch);
}

}  // namespace

void runLauncher(const Launch& launch) {
  Desktop& desktop = launch.desktop;
  const auto server = startServerAlone(launch);
  if (!server) return;  // closed while it waited: nothing is started
  const Status opened =
      *server ? openApp((*server)->port, (*server)->key, desktop) : std::unexpected(server->error());
  if (!opened) {
    // The installer repairs whatever is missing or broken, so that is what the user is sent to.
    desktop.message(kBoxTitle,
                    "No pudo abrirse el sistema.\n\n" + opened.error().text +
                        "\n\nEjecute nuevamente el instalador para reparar.",
                    kBoxError);
  }
  // A server we replaced may still be answering a request of the user's: it ends once done.
  if (*server && (*server)->retired) retireServer(launch, *(*server)->retired);
}

}  // namespace qd::launcher
