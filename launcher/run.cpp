#include "launcher/run.h"

#include <string>

#include "common/version.h"
#include "launcher/open.h"
#include "launcher/server.h"

namespace qd::launcher {

void runLauncher(Desktop& desktop) {
  const auto port = startServer();
  const Status opened = port ? openApp(*port, desktop) : std::unexpected(port.error());
  if (opened) return;
  // The installer repairs whatever is missing or broken, so that is what the user is sent to.
  desktop.message(kBoxTitle,
                  "No pudo abrirse el sistema.\n\n" + opened.error().text +
                      "\n\nEjecute nuevamente el instalador para reparar.",
                  kBoxError);
}

}  // namespace qd::launcher
