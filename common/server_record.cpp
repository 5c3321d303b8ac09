#include "common/server_record.h"

#include <charconv>
#include <chrono>

#include "common/crash_point.h"
#include "common/fs.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/process.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/version.h"

namespace qd {
namespace {

using namespace std::chrono_literals;

// A server asked to end is normally gone at once; this only bounds a stuck one.
constexpr std::chrono::seconds kEndWait{10};

template <class Number>
std::optional<Number> parseNumber(std::string_view digits) {
  Number value{};
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool isKey(std::string_view key) {
  return key.size() == 64 &&
         key.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string serverRecordFile(std::string_view root) {
  return joinPath(root, "runtime", "server-" + std::string(kVersion) + ".txt");
}

std::string formatServerRecord(const ServerRecord& record) {
  return format("pid=%s\r\nstarted=%s\r\nimage=%s\r\nport=%d\r\nkey=%s\r\n",
                std::to_string(record.pid), std::to_string(record.started), record.image,
                record.port, record.key);
}

std::optional<ServerRecord> parseServerRecord(std::string_view text) {
  static constexpr std::string_view kNames[] = {"pid", "started", "image", "port", "key"};
  std::string_view values[5];
  for (std::size_t i = 0; i < 5; ++i) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    if (!line.starts_with(kNames[i]) || line.substr(kNames[i].size(), 1) != "=") return std::nullopt;
    values[i] = line.substr(kNames[i].size() + 1);
  }
  if (!text.empty()) return std::nullopt;
  const auto pid = parseNumber<std::uint32_t>(values[0]);
  const auto started = parseNumber<std::uint64_t>(values[1]);
  const auto port = parseNumber<std::uint32_t>(values[3]);
  if (!pid || *pid == 0 || !started || *started == 0 || values[2].empty() || !port ||
      *port < 1024 || *port > 65535 || !isKey(values[4])) {
    return std::nullopt;
  }
  return ServerRecord{*pid, *started, std::string(values[2]), static_cast<std::uint16_t>(*port),
                      std::string(values[4])};
}

std::optional<ServerRecord> readServerRecord(std::string_view file) {
  const auto content = readSmallFile(file);
  if (!content) return std::nullopt;
  return parseServerRecord(*content);
}

Status writeServerRecord(std::string_view file, const ServerRecord& record) {
  (void)createDirectories(parentDir(file));  // the write reports the failure
  return writeAtomic(file, formatServerRecord(record));
}

bool isOurRuntimeImage(std::string_view root, std::string_view image) {
  if (!isAbsolute(image)) return false;
  const std::string runtime = lowerCase(joinPath(root, "runtime")) + "\\";
  const std::string path = lowerCase(cleanPath(image));
  return path.starts_with(runtime) && path.ends_with("\\php.exe");
}

bool recordedServerRuns(std::string_view root, const ServerRecord& record) {
  return isOurRuntimeImage(root, record.image) &&
         stillRuns({record.pid, record.started},
                   [&](std::string_view image) { return sameFile(image, record.image); });
}

Result<bool> endRecordedServer(std::string_view root, const ServerRecord& record) {
  if (!isOurRuntimeImage(root, record.image)) return false;
  return endProcessIf(
      {record.pid, record.started},
      [&](std::string_view image) { return sameFile(image, record.image); }, kEndWait);
}

std::string endedServerText(const EndedServer& ended) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(ended.waited).count();
  if (!ended.finished) {
    return format("Servidor local detenido: proceso %d, sin que terminara lo que estaba haciendo en %d s",
                  ended.pid, seconds);
  }
  if (seconds == 0) return format("Servidor local detenido: proceso %d", ended.pid);
  return format("Servidor local detenido: proceso %d, tras esperar %d s a que terminara lo que estaba haciendo",
                ended.pid, seconds);
}

namespace {

// Lets our server on `port` finish its work: one more request, whose answer means that the
// one before it has been answered. A quick first try spares the window for an idle server;
// the second waits out the rest of `bound`. What the server answers does not matter.
EndedServer letFinish(Network& network, const ServerRecord& record,
                      const std::function<void()>& waiting, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto ask = [&](std::chrono::milliseconds within) {
    return network.get(record.port, "/", {}, {.maxBody = 1024, .connect = 1s, .whole = within})
        .has_value();
  };
  EndedServer ended{record.pid, ask(std::min<std::chrono::milliseconds>(bound, 1s)), {}};
  if (!ended.finished) {
    if (waiting) waiting();
    const auto left = bound - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ended.finished = left.count() > 0 && ask(left);
  }
  ended.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return ended;
}

}  // namespace

Result<std::vector<EndedServer>> stopOwnServer(std::string_view root, Network& network,
                                               const std::function<void()>& waiting,
                                               std::chrono::milliseconds bound) {
  const std::string runtime = joinPath(root, "runtime");
  std::vector<EndedServer> ended;
  auto records = matchingFiles(runtime, "server-*.txt");
  if (!records) {
    // No runtime folder: no launcher has ever recorded a server here.
    if (isNotExist(records.error())) return ended;
    return std::unexpected(records.error());
  }
  for (const std::string& name : *records) {
    const std::string file = joinPath(runtime, name);
    const auto record = readServerRecord(file);
    if (!record) continue;  // names nothing we could prove is ours
    // Only a server that serves its port can have a request in flight. A table that names no
    // owners (0, as Wine's) cannot rule it out, so the server is let finish all the same.
    EndedServer finished{record->pid};
    const auto owner = network.listenerOwner(record->port);
    if (recordedServerRuns(root, *record) && (owner == record->pid || owner == 0u)) {
      finished = letFinish(network, *record, waiting, bound);
    }
    auto stopped = endRecordedServer(root, *record);
    if (!stopped) return std::unexpected(stopped.error());
    if (*stopped) ended.push_back(finished);
    // Its process is gone now either way; its key must not outlive it.
    if (removeEntry(file)) crashPoint("server-record-removed", file);
  }
  return ended;
}

Result<std::vector<EndedServer>> stopOwnServerShowing(std::string_view root, Network& network,
                                                      Desktop& desktop,
                                                      std::chrono::milliseconds bound) {
  bool shown = false;
  auto ended = stopOwnServer(root, network, [&] {
    shown = true;
    desktop.progress(kFinishingText, 0, 0);
  }, bound);
  if (shown) desktop.endProgress();
  return ended;
}

SessionLock holdLaunches(std::string_view root, std::chrono::milliseconds wait) {
  auto hash = Sha256::create();
  std::string digest = "sin-raiz";
  if (hash && hash->add(lowerCase(root))) digest = hash->finishHex().value_or(digest);
  return SessionLock::acquire("QuilveraDo-Lanzador-" + digest.substr(0, 32), wait);
}

}  // namespace qd
