#include "launcher/server.h"

#include <charconv>
#include <chrono>
#include <vector>

#include "common/fs.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/process.h"
#include "common/server_record.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/version.h"
#include "launcher/health.h"
#include "launcher/paths.h"

namespace qd::launcher {
namespace {

constexpr int kReadinessTests = 35;
constexpr std::chrono::milliseconds kReadinessPause{350};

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
  const auto content = readFile(portFile());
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

Result<std::uint16_t> freePort(Network& network) {
  for (unsigned port = kFirstPort; port <= kLastPort; ++port) {
    if (network.canListenOn(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
  }
  return fail("no hay un puerto local disponible");
}

Result<LocalServer> startServer(Network& network) {
  const std::string root = rootDir();
  const std::string recordFile = serverRecordFile(root);
  const auto record = readServerRecord(recordFile);
  // Only a server that proves it holds the key we gave it is reused: the port may now belong
  // to another user's server, which answers the same health report.
  if (const std::uint16_t remembered = readPort();
      record && remembered != 0 && isCurrentServer(network, remembered, record->key)) {
    return LocalServer{remembered, record->key};
  }

  const std::string runtime = activeRuntimeDir();
  const std::string app = activeAppDir();
  if (auto present = requireInstallationFiles(runtime, app); !present) {
    return std::unexpected(present.error());
  }
  // Our previous server failed the check (a damaged database, an older tree): end it rather
  // than leave it beside the new one. Nothing but that very process is touched; if it cannot
  // be ended, it keeps its port and the new server takes another.
  if (record) (void)endRecordedServer(root, *record);

  const auto port = freePort(network);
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

  for (int test = 0; test < kReadinessTests; ++test) {
    if (isCurrentServer(network, *port, *key)) return LocalServer{*port, *key};
    // The pause is spent watching the server: one that ends is reported at once.
    if (const auto exitCode = server->waitForExit(kReadinessPause)) {
      return fail(format("el servidor local se detuvo al iniciar: %s; revise %s",
                         exitStatusText(*exitCode), logPath));
    }
  }
  return fail(format("el servidor local no respondió; revise %s", logPath));
}

}  // namespace qd::launcher
