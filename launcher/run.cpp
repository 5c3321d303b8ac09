#include "launcher/run.h"

#include <optional>
#include <string>

#include "common/install/launch_lock.h"
#include "common/install/layout.h"
#include "common/install/server_record.h"
#include "common/base/text.h"
#include "common/base/version.h"
#include "launcher/open.h"
#include "launcher/server.h"

namespace qd::launcher {

void runLauncher(const Launch& launch) {
  Desktop& desktop = launch.desktop;
  const std::string root = rootDir();
  std::optional<Result<LocalServer>> server;
  {
    // A second launch waits for the first and then finds its server to reuse; one during an
    // update or a removal waits for its end, however long: a launch that went on meanwhile
    // would start PHP from files being replaced. The lock goes before any box, so that no
    // installer waits for a click.
    const auto lock = waitForLaunchLock(root, desktop, launch.clock, kWaitingForLockText);
    if (!lock) {
      // Answered as the installer and the removal answer it: nothing is started.
      desktop.message(kBoxTitle, lockUnavailableText(lock.error()), kBoxError);
      return;
    }
    if (!*lock) return;  // closed while it waited: nothing is started
    // Launchers that an update put aside while they ran have ended by now, or will next time.
    removeLauncherLeftovers(root);
    server = startServer(launch);
  }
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
