#include "launcher/server.h"

#include <algorithm>
#include <optional>
#include <charconv>
#include <chrono>
#include <vector>

#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/process/process.h"
#include "common/desktop/progress.h"
#include "common/install/server_record.h"
#include "common/base/sha256.h"
#include "common/base/text.h"
#include "common/base/version.h"
#include "launcher/health.h"
#include "launcher/paths.h"

namespace qd::launcher {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kReadinessPause{350};
constexpr std::chrono::milliseconds kHealthLimit{2000};
// A new server's first proven health request checks the whole database's integrity: seconds
// for a user with years of invoices. Its probes may take this long, within the readiness wait.
constexpr std::chrono::milliseconds kReadinessProbeLimit{10000};
// A port that another owner turns out to share with a server we have just started costs that
// server; after this many such starts the launch gives up.
constexpr int kStartAttempts = 2;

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
// every version sees the same data), the key without which it opens to nobody, and for a pair
// the twin that must prove that key too. Both halves get the same environment.
std::vector<EnvVar> serverEnvironment(std::string_view runtime, std::string_view key, bool paired) {
  const std::string root = rootDir();
  std::vector<EnvVar> environment{{"QUILVERA_DO_DATA_DIR", joinPath(root, "data")},
                                  {"QUILVERA_DO_DOCUMENTS", documentsRoot()},
                                  {"QUILVERA_DO_CA_BUNDLE", joinPath(runtime, "cacert.pem")},
                                  {"QUILVERA_DO_SECURE_DIR", joinPath(root, "secure")},
                                  {std::string(kAccessKeyVariable), std::string(key)}};
  if (paired) {
    environment.push_back({std::string(kTwinAddressVariable), std::string(loopbackAddress(Loopback::v6))});
  }
  return environment;
}

// Starts PHP's built-in server on `at` at `port`, detached, with its output appended to the
// server log. The launcher's own handle to the log is closed on return; the server keeps its own.
Result<WatchedProcess> launchServer(std::string_view runtime, std::string_view app, Loopback at,
                                    std::uint16_t port, std::string_view key, bool paired,
                                    std::string_view logPath) {
  (void)createDirectories(parentDir(logPath));  // opening the log reports the failure
  auto log = AppendFile::open(logPath);
  if (!log) return std::unexpected(log.error());
  const std::vector<std::string> arguments{
      "-c", joinPath(runtime, "php.ini"), "-S", loopbackHostPort(at, port),
      "-t", std::string(app), joinPath(app, "router.php")};
  return startWatched(joinPath(runtime, "php.exe"), arguments,
                      {std::string(app), serverEnvironment(runtime, key, paired), &*log});
}

// One line of ours in the server log, beside PHP's.
void logLine(std::string_view logPath, std::string_view text) {
  auto log = AppendFile::open(logPath);
  if (log) (void)log->append(std::string(text) + "\r\n");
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
  const std::vector<Loopback> used = network.usedLoopbacks();
  for (unsigned port = ports.first; port <= ports.last; ++port) {
    // Windows lets our bind on 127.0.0.1 succeed beside another account's on 0.0.0.0.
    if (const auto rows = network.listeners(static_cast<std::uint16_t>(port)); rows && !rows->empty()) continue;
    // A listener of anyone else on either address would receive what the browser sends.
    if (std::ranges::all_of(used, [&](Loopback at) {
          return network.canListenOn(static_cast<std::uint16_t>(port), at);
        })) {
      return static_cast<std::uint16_t>(port);
    }
  }
  // Another account may hold the whole range; the user's server then takes what Windows gives.
  if (const auto any = network.anyFreePort()) return *any;
  return fail("no hay un puerto local disponible");
}

namespace {

// What a launch makes of the server it recorded.
enum class Verdict {
  reuse,       // it proves our key on each address, or is busy there and nothing speaks against it
  endNow,      // it answered as no current server of ours: nothing of it is in flight
  retire,      // it still runs, but its port is not ours alone any more (or lost its twin)
  gone,        // none of its processes runs
};

struct Judgement {
  Verdict verdict = Verdict::gone;
  std::uint32_t stranger = 0;  // another program's listener on the port, when one was seen
};

// The owner of another program's listener on `port`, beside the server of `record`; 0 when
// there is none. Every listener on the port, of both families and every row, counts: one
// that is not ours may receive the browser's requests. An owner the system does not name (0)
// is no evidence either way.
std::uint32_t strangerBeside(const std::optional<std::vector<Listener>>& listeners,
                             const ServerRecord& record) {
  if (!listeners) return 0;
  for (const Listener& row : *listeners) {
    if (row.pid != 0 && row.pid != record.pid && row.pid != record.twinPid) return row.pid;
  }
  return 0;
}

Judgement judgeRecorded(Network& network, std::string_view root, const ServerRecord& record) {
  const std::vector<RecordedProcess> processes = recordedProcesses(record);
  const auto running = std::ranges::count_if(processes, [&](const RecordedProcess& process) {
    return recordedProcessRuns(root, record, process);
  });
  const Verdict notOurs = running > 0 ? Verdict::retire : Verdict::gone;
  const auto listeners = network.listeners(record.port);
  if (const std::uint32_t stranger = strangerBeside(listeners, record)) return {notOurs, stranger};
  // A server without a twin on ::1, or one of whose processes has ended, leaves an address
  // to anyone: whatever answers there is no part of ours.
  if (processes.size() != network.usedLoopbacks().size() ||
      static_cast<std::size_t>(running) != processes.size()) {
    return {notOurs};
  }
  bool failed = false, busy = false;
  for (const RecordedProcess& process : processes) {
    const Health health = checkServer(network, record.port, record.key, kHealthLimit, process.at);
    if (health == Health::current) continue;
    if (health == Health::other) {
      failed = true;
      continue;
    }
    // PHP's server answers one request at a time: a stamping, a backup or a report keeps it
    // from answering for as long as it runs. Silent is ours only as the very process we
    // started, listening there as far as the table can tell.
    const bool listensThere =
        !listeners || std::ranges::any_of(*listeners, [&](const Listener& row) {
          return row.family == process.at && (row.pid == 0 || row.pid == process.identity.pid);
        });
    if (!listensThere) return {notOurs};
    busy = true;
  }
  // Answered, but not as a current server of ours (a damaged database, an older tree): ended
  // at once when nothing of it is busy, let finish when its other half is.
  if (failed) return {busy ? Verdict::retire : Verdict::endNow};
  return {Verdict::reuse};
}

// Waits for the server we started on `port` to answer as ours on each of its addresses,
// `kReadinessWait` in all, a pause after every failed probe, watching that none of its
// processes has ended. A probe may take up to kReadinessProbeLimit of the time that is left:
// the first one of a new server checks the database's integrity.
Result<LocalServer> awaitReadiness(const Launch& launch, const std::vector<WatchedProcess>& servers,
                                   const std::vector<Loopback>& addresses, std::uint16_t port,
                                   const std::string& key, std::string_view logPath) {
  const std::uint64_t deadline = launch.clock.ticksMs() + kReadinessWait.count();
  const auto left = [&] {
    return std::chrono::milliseconds(static_cast<std::int64_t>(deadline - launch.clock.ticksMs()));
  };
  ProgressReport shown(launch.desktop, launch.clock,
                       [](std::uint64_t, std::uint64_t) { return std::string(kStartingText); });
  std::size_t ready = 0;  // the addresses proven so far, in order
  for (auto remaining = left(); remaining > 0ms; remaining = left()) {
    shown.update(0, 0);
    // A server that accepts and never answers costs no more than the time that is left.
    while (ready < addresses.size() &&
           checkServer(launch.network, port, key, std::min(remaining, kReadinessProbeLimit),
                       addresses[ready]) == Health::current) {
      ++ready;
      remaining = left();
    }
    if (ready == addresses.size()) return LocalServer{port, key, std::nullopt};
    // The pause is spent watching the servers: one that ends is reported at once.
    for (const WatchedProcess& server : servers) {
      const auto pause = servers.size() > 1 ? kReadinessPause / 2 : kReadinessPause;
      if (const auto exitCode = server.waitForExit(std::clamp(left(), 0ms, pause))) {
        return fail(format("el servidor local se detuvo al iniciar: %s; revise %s",
                           exitStatusText(*exitCode), logPath));
      }
    }
  }
  return fail(format("el servidor local no respondió; revise %s", logPath));
}

// The record of the server whose processes are `servers`, so far as they have started.
ServerRecord recordOf(const std::vector<WatchedProcess>& servers, std::string_view runtime,
                      std::uint16_t port, const std::string& key) {
  ServerRecord started{servers[0].identity().pid, servers[0].identity().started,
                       joinPath(runtime, "php.exe"), port, key};
  if (servers.size() > 1) {
    started.twinPid = servers[1].identity().pid;
    started.twinStarted = servers[1].identity().started;
  }
  return started;
}

// Starts the same server on each loopback address that the system has, a browser may take
// either for its name, and records it after each start: a launch cut short between the two
// leaves a server that the next launch, an update or a removal still finds and ends. When the
// second cannot be started, the first is ended (nothing of it is in flight yet).
Result<ServerRecord> startPair(Network& network, std::string_view root, std::string_view runtime,
                               std::string_view app, std::uint16_t port, const std::string& key,
                               std::string_view logPath, std::vector<WatchedProcess>& servers) {
  const std::vector<Loopback> addresses = network.usedLoopbacks();
  const std::string recordFile = serverRecordFile(root);
  for (const Loopback at : addresses) {
    auto server = launchServer(runtime, app, at, port, key, addresses.size() > 1, logPath);
    if (!server) {
      if (!servers.empty()) (void)endRecordedServer(root, recordOf(servers, runtime, port, key));
      return std::unexpected(server.error());
    }
    servers.push_back(std::move(*server));
    (void)writeServerRecord(recordFile, recordOf(servers, runtime, port, key));
  }
  (void)writePort(port);
  return recordOf(servers, runtime, port, key);
}

}  // namespace

Result<LocalServer> startServer(const Launch& launch) {
  Network& network = launch.network;
  const std::string root = rootDir();
  const std::string logPath = serverLog();
  const auto record = readServerRecord(serverRecordFile(root));
  std::optional<ServerRecord> retired;
  if (record) {
    // Only a server that proves it holds the key we gave it is reused: the port may now belong
    // to another user's server, which answers the same health report. The record names the
    // port: the port file may be stale or damaged, and what answers there proves nothing
    // about our server.
    const Judgement judged = judgeRecorded(network, root, *record);
    switch (judged.verdict) {
      case Verdict::reuse:
        if (readPort() != record->port) (void)writePort(record->port);
        return LocalServer{record->port, record->key, std::nullopt};
      case Verdict::endNow:
        // It answered but failed the check (a damaged database, an older tree), so nothing
        // of it is in flight. Nothing but its very processes is touched; if they cannot be
        // ended, they keep their port and the new server takes another.
        (void)endRecordedServer(root, *record);
        break;
      case Verdict::retire:
        // It is ended only after the lock is let go: until then its own record names it.
        retired = *record;
        (void)writeServerRecord(retiredRecordFile(root, *record), *record);
        break;
      case Verdict::gone:
        break;
    }
    if (judged.stranger != 0) {
      logLine(logPath, format("Quilvéra Do: otro programa (proceso %d) escucha también en el puerto %d; "
                              "el servidor local se inicia en otro puerto",
                              judged.stranger, record->port));
    }
  }

  const std::string runtime = activeRuntimeDir();
  const std::string app = activeAppDir();
  if (auto present = requireInstallationFiles(runtime, app); !present) {
    return std::unexpected(present.error());
  }

  PortRange ports = launch.ports;
  for (int attempt = 1;; ++attempt) {
    const auto port = freePort(network, ports);
    if (!port) return std::unexpected(port.error());
    const auto key = randomHex(32);
    if (!key) return std::unexpected(key.error());
    std::vector<WatchedProcess> servers;
    const auto started = startPair(network, root, runtime, app, *port, *key, logPath, servers);
    if (!started) return std::unexpected(started.error());
    auto ready = awaitReadiness(launch, servers, network.usedLoopbacks(), *port, *key, logPath);
    if (!ready) return ready;
    // The key goes to the browser in the address: never to a port where another owner's
    // listener, bound beside ours meanwhile, may accept the connection.
    const std::uint32_t stranger = strangerBeside(network.listeners(*port), *started);
    if (stranger == 0) {
      ready->retired = retired;
      return ready;
    }
    (void)endRecordedServer(root, *started);
    logLine(logPath, format("Quilvéra Do: otro programa (proceso %d) escucha también en el puerto %d; "
                            "el servidor local recién iniciado se detiene",
                            stranger, *port));
    if (attempt == kStartAttempts) {
      return fail(format("otro programa escucha en el puerto local %d; revise %s", *port, logPath));
    }
    if (*port >= ports.first && *port < 65535) ports.first = static_cast<std::uint16_t>(*port + 1);
  }
}

void retireServer(const Launch& launch, const ServerRecord& retired) {
  const std::string root = rootDir();
  // Kept when it could not be ended, for the next update or removal.
  if (stopRecordedServer(root, retired, launch.network, {})) {
    (void)removeEntry(retiredRecordFile(root, retired));
  }
}

}  // namespace qd::launcher
