#include "launcher/run.h"

#include <chrono>
#include <string>

#include "common/layout.h"
#include "common/process.h"
#include "common/server_record.h"
#include "common/text.h"
#include "common/version.h"
#include "launcher/open.h"
#include "launcher/server.h"

namespace qd::launcher {
namespace {

Result<LocalServer> startServerAlone(Network& network) {
  const std::string root = rootDir();
  // A second launch waits for the first and then finds its server to reuse; one during an
  // update or a removal waits for its end.
  const SessionLock lock = holdLaunches(root);
  // Launchers that an update put aside while they ran have ended by now, or will next time.
  removeLauncherLeftovers(root);
  return startServer(network);
}

}  // namespace

void runLauncher(Desktop& desktop, Network& network) {
  const auto server = startServerAlone(network);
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
