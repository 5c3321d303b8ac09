#include "launcher/run.h"

#include <chrono>
#include <string>

#include "common/layout.h"
#include "common/process.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/version.h"
#include "launcher/open.h"
#include "launcher/server.h"

namespace qd::launcher {
namespace {

// Longer than one launch can take (35 readiness tests of at most 2 s and a pause each): a
// launch that waits longer goes on by itself rather than never.
constexpr std::chrono::seconds kLaunchWait{120};

// One name per install root, so per user: a double-click, or a second account, never waits
// for another user's launch.
std::string launchLockName(std::string_view root) {
  auto hash = Sha256::create();
  std::string digest = "sin-raiz";
  if (hash && hash->add(lowerCase(root))) digest = hash->finishHex().value_or(digest);
  return "QuilveraDo-Lanzador-" + digest.substr(0, 32);
}

Result<LocalServer> startServerAlone(Network& network) {
  const std::string root = rootDir();
  // A second launch waits for the first and then finds its server to reuse.
  const SessionLock lock = SessionLock::acquire(launchLockName(root), kLaunchWait);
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
