#include "launcher/server.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "common/fs.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/process.h"
#include "common/progress.h"
#include "common/server_record.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/version.h"
#include "launcher/health.h"
#include "launcher/paths.h"

namespace qd::launcher {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kReadinessPause{350};
constexpr std::chrono::milliseconds kHealthLimit{2000};

std::string serverLog() {
  return joinPath(rootDir(), "logs", "servidor-" + std::string(kVersion) + ".log");
}

// The four files without which no server is worth starting, in the order they are tested.
Status requireInstallationFiles(std::string_view runtime, std::string_view app) {
  for (const std::string& required :
       {joinPath(runtime, "php.exe"), joinPath(runtime, "php.ini"), joinPath(app, "router.php"),
        joinPath(app, "index.php")}) {
    if (!exists(required)) return fail(format("falta un archivo de la instalación: %s", required));
  }
  return {};
}

// Where the application keeps the user's things (outside the versioned directory, so that
// every version sees the same data), and the key without which it opens to nobody.
std::vector<EnvVar> serverEnvironment(std::string_view runtime, std::string_view key) {
  const std::string root = rootDir();
  return {{"QUILVERA_DO_DATA_DIR", joinPath(root, "data")},
          {"QUILVERA_DO_DOCUMENTS", documentsRoot()},
          {"QUILVERA_DO_CA_BUNDLE", joinPath(runtime, "cacert.pem")},
          {"QUILVERA_DO_SECURE_DIR", joinPath(root, "secure")},
          {std::string(kAccessKeyVariable), std::string(key)}};
}

// Starts PHP's built-in server on `port`, detached, with its output appended to the server
// log. The launcher's own handle to the log is closed on return; the server keeps its own.
Result<WatchedProcess> launchServer(std::string_view runtime, std::string_view app,
                                    std::uint16_t port, std::string_view key,
                                    std::string_view logPath) {
  (void)createDirectories(parentDir(logPath));  // opening the log reports the failure
  auto log = AppendFile::open(logPath);
  if (!log) return std::unexpected(log.error());
  const std::vector<std::string> arguments{
      "-c", joinPath(runtime, "php.ini"), "-S", format("127.0.0.1:%d", port),
      "-t", std::string(app), joinPath(app, "router.php")};
  return startWatched(joinPath(runtime, "php.exe"), arguments,
                      {std::string(app), serverEnvironment(runtime, key), &*log});
}

}  // namespace

std::string portFile() {
  return joinPath(rootDir(), "runtime", "port-" + std::string(kVersion) + ".txt");
}

std::uint16_t readPort() {
  const auto content = readSmallFile(portFile());
  if (!content) return 0;
  const std::string_view digits = trimSpace(*content);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return port >= 1024 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

Status writePort(std::uint16_t port) {
  (void)createDirectories(parentDir(portFile()));  // the write below reports the failure
  return writeFile(portFile(), std::to_string(port));
}

Result<std::uint16_t> freePort(Network& network, PortRange ports) {
  for (unsigned port = ports.first; port <= ports.last; ++port) {
    if (network.canListenOn(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
  }
  // Another account may hold the whole range; the user's server then takes what Windows gives.
  if (const auto any = network.anyFreePort()) return *any;
  return fail("no hay un puerto local disponible");
}

namespace {

// Our recorded server still runs and still owns its port's listener: whatever it is doing,
// it is the user's server.
bool stillServes(Network& network, std::string_view root, const ServerRecord& record) {
  return recordedServerRuns(root, record) && network.listenerOwner(record.port) == record.pid;
}

// Waits for the server we started on `port` to answer as ours, `kReadinessWait` in all, a
// pause after every failed probe, watching that it has not ended.
Result<LocalServer> awaitReadiness(const Launch& launch, const WatchedProcess& server,
                                   std::uint16_t port, const std::string& key,
                                   std::string_view logPath) {
  const std::uint64_t deadline = launch.clock.ticksMs() + kReadinessWait.count();
  const auto left = [&] {
    return std::chrono::milliseconds(static_cast<std::int64_t>(deadline - launch.clock.ticksMs()));
  };
  ProgressReport shown(launch.desktop, launch.clock,
                       [](std::uint64_t, std::uint64_t) { return std::string(kStartingText); });
  for (auto remaining = left(); remaining > 0ms; remaining = left()) {
    shown.update(0, 0);
    // A server that accepts and never answers costs no more than the time that is left.
    if (checkServer(launch.network, port, key, std::min(remaining, kHealthLimit)) == Health::current) {
      return LocalServer{port, key};
    }
    // The pause is spent watching the server: one that ends is reported at once.
    if (const auto exitCode = server.waitForExit(std::clamp(left(), 0ms, kReadinessPause))) {
      return fail(format("el servidor local se detuvo al iniciar: %s; revise %s",
                         exitStatusText(*exitCode), logPath));
    }
  }
  return fail(format("el servidor local no respondió; revise %s", logPath));
}

}  // namespace

Result<LocalServer> startServer(const Launch& launch) {
  Network& network = launch.network;
  const std::string root = rootDir();
  const std::string recordFile = serverRecordFile(root);
  const auto record = readServerRecord(recordFile);
  if (record) {
    // Only a server that proves it holds the key we gave it is reused: the port may now belong
    // to another user's server, which answers the same health report.
    // The record names the port too: a damaged port file does not cost the user's server.
    const std::uint16_t inPortFile = readPort();
    const std::uint16_t remembered = inPortFile != 0 ? inPortFile : record->port;
    const Health health = checkServer(network, remembered, record->key);
    if (health == Health::current) return LocalServer{remembered, record->key};
    // PHP's server answers one request at a time: a stamping, a backup or a report keeps it
    // from answering for as long as it runs. The page opens when that request is done.
    if (health == Health::silent && stillServes(network, root, *record)) {
      if (inPortFile != record->port) (void)writePort(record->port);
      return LocalServer{record->port, record->key};
    }
  }

  const std::string runtime = activeRuntimeDir();
  const std::string app = activeAppDir();
  if (auto present = requireInstallationFiles(runtime, app); !present) {
    return std::unexpected(present.error());
  }
  // Our previous server answered but failed the check (a damaged database, an older tree), so
  // nothing of it is in flight; or it no longer serves its port. End it rather than leave it
  // beside the new one. Nothing but that very process is touched; if it cannot be ended, it
  // keeps its port and the new server takes another.
  if (record) (void)endRecordedServer(root, *record);

  const auto port = freePort(network, launch.ports);
  if (!port) return std::unexpected(port.error());
  const auto key = randomHex(32);
  if (!key) return std::unexpected(key.error());

  const std::string logPath = serverLog();
  auto server = launchServer(runtime, app, *port, *key, logPath);
  if (!server) return std::unexpected(server.error());
  // Without these the next launch starts another server and cannot end this one.
  (void)writeServerRecord(recordFile, {server->identity().pid, server->identity().started,
                                       joinPath(runtime, "php.exe"), *port, *key});
  (void)writePort(*port);
  return awaitReadiness(launch, *server, *port, *key, logPath);
}

}  // namespace qd::launcher
