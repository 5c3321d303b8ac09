/*
 * Keeps a text record of a local PHP server (process, start time, image, port, key and an optional
 * IPv6 twin) and uses it later to find and stop that server. Records are written through
 * writeAtomic and read back by a strict parser, so a damaged one counts as no record. A process is
 * matched by pid, start time and image before it is asked anything or ended. Stopping goes from
 * the record files in runtime, to one request per busy address, to ending the processes, and then
 * to removing the file. The order matters: the requests must be answered or given up before the
 * processes end.
 */
#include "common/install/server_record.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "common/files/crash_point.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/process/process.h"
#include "common/base/sync.h"
#include "common/base/text.h"
#include "common/base/version.h"

namespace qd {
namespace {

using namespace std::chrono_literals;

// Accepts a field only when the whole of it is a number that fits: "12x" fails because the end is
// not reached, and "4294967296" fails for a 32-bit type because from_chars reports the overflow.
// Signs are refused up front.
template <class Number>
std::optional<Number> parseNumber(std::string_view digits) {
  Number value{};
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Upper-case hex digits are refused too, so a key has a single accepted spelling.
bool isKey(std::string_view key) {
  return key.size() == 64 &&
         key.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string serverRecordFile(std::string_view root) {
  return joinPath(root, "runtime", "server-" + std::string(kVersion) + ".txt");
}

// The pid keeps this name apart from the version's current record, while the "server-" prefix and
// ".txt" ending still let stopOwnServer find it.
std::string retiredRecordFile(std::string_view root, const ServerRecord& record) {
  return joinPath(root, "runtime",
                  "server-" + std::string(kVersion) + "-" + std::to_string(record.pid) + ".txt");
}

// The names and their order must match kNames in parseServerRecord, which reads by position. A
// twinPid of 0 means no twin, and its two lines are then left out.
std::string formatServerRecord(const ServerRecord& record) {
  std::string text = format("pid=%s\r\nstarted=%s\r\nimage=%s\r\nport=%d\r\nkey=%s\r\n",
                            std::to_string(record.pid), std::to_string(record.started), record.image,
                            record.port, record.key);
  if (record.twinPid != 0) {
    text += format("pid6=%s\r\nstarted6=%s\r\n", std::to_string(record.twinPid),
                   std::to_string(record.twinStarted));
  }
  return text;
}

std::optional<ServerRecord> parseServerRecord(std::string_view text) {
  static constexpr std::string_view kNames[] = {"pid", "started", "image", "port", "key", "pid6", "started6"};
  std::string_view values[7];
  // A server without a twin (no IPv6 loopback, or a record of an earlier build) has five lines.
  const std::size_t lines = std::count(text.begin(), text.end(), '\n') == 7 ? 7 : 5;
  // For "pid=12" the name takes 3 characters, the fourth must be "=", and the value starts at the
  // fifth. Checking "=" separately keeps "pid6=12" from passing as "pid". The name is tested
  // first, so substr never starts past the end of a short line.
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    if (!line.starts_with(kNames[i]) || line.substr(kNames[i].size(), 1) != "=") return std::nullopt;
    values[i] = line.substr(kNames[i].size() + 1);
  }
  // Refuses extra text, such as the sixth line of a record with six, which was read as one of
  // five.
  if (!text.empty()) return std::nullopt;
  const auto pid = parseNumber<std::uint32_t>(values[0]);
  const auto started = parseNumber<std::uint64_t>(values[1]);
  const auto port = parseNumber<std::uint32_t>(values[3]);
  // The upper port limit also makes the cast to 16 bits below lossless.
  if (!pid || *pid == 0 || !started || *started == 0 || values[2].empty() || !port ||
      *port < 1024 || *port > 65535 || !isKey(values[4])) {
    return std::nullopt;
  }
  ServerRecord record{*pid, *started, std::string(values[2]), static_cast<std::uint16_t>(*port),
                      std::string(values[4])};
  // Half a twin spoils the whole record: a pid without a valid start time could not be told from a
  // later process with the same pid.
  if (lines == 7) {
    const auto twinPid = parseNumber<std::uint32_t>(values[5]);
    const auto twinStarted = parseNumber<std::uint64_t>(values[6]);
    if (!twinPid || *twinPid == 0 || !twinStarted || *twinStarted == 0) return std::nullopt;
    record.twinPid = *twinPid;
    record.twinStarted = *twinStarted;
  }
  return record;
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

// Compares text in lower case. The backslash after "runtime" keeps a sibling such as
// "runtime-old\php.exe" out, and the one before "php.exe" refuses "myphp.exe".
bool isOurRuntimeImage(std::string_view root, std::string_view image) {
  if (!isAbsolute(image)) return false;
  const std::string runtime = lowerCase(joinPath(root, "runtime")) + "\\";
  const std::string path = lowerCase(cleanPath(image));
  return path.starts_with(runtime) && path.ends_with("\\php.exe");
}

std::vector<RecordedProcess> recordedProcesses(const ServerRecord& record) {
  std::vector<RecordedProcess> processes{{Loopback::v4, {record.pid, record.started}}};
  if (record.twinPid != 0) processes.push_back({Loopback::v6, {record.twinPid, record.twinStarted}});
  return processes;
}

// Windows reuses pids, so the start time and the image are checked along with the number. The path
// test comes first, and an image outside our runtime folder ends the matter there.
bool recordedProcessRuns(std::string_view root, const ServerRecord& record,
                         const RecordedProcess& process) {
  return isOurRuntimeImage(root, record.image) &&
         stillRuns(process.identity,
                   [&](std::string_view image) { return sameFile(image, record.image); });
}

// A server with a twin counts as running only while both processes do. The list holds at least the
// IPv4 process, so the test is never true for want of entries.
bool recordedServerRuns(std::string_view root, const ServerRecord& record) {
  return std::ranges::all_of(recordedProcesses(record), [&](const RecordedProcess& process) {
    return recordedProcessRuns(root, record, process);
  });
}

// True when at least one process was ended here, false when none was. An error returns at once, so
// the twin is not tried after a failure on the first process.
Result<bool> endRecordedServer(std::string_view root, const ServerRecord& record) {
  if (!isOurRuntimeImage(root, record.image)) return false;
  bool ended = false;
  for (const RecordedProcess& process : recordedProcesses(record)) {
    auto stopped = endProcessIf(
        process.identity, [&](std::string_view image) { return sameFile(image, record.image); },
        kEndWait);
    if (!stopped) return std::unexpected(stopped.error());
    ended = ended || *stopped;
  }
  return ended;
}

std::string endedServerText(const EndedServer& ended) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(ended.waited).count();
  // Must be tested before `finished`, because a wait cut short by the user leaves `finished` false
  // as well.
  if (ended.endedNow) {
    return format("Servidor local detenido: proceso %d, a petición del usuario tras esperar %d s a que terminara lo que estaba haciendo",
                  ended.pid, seconds);
  }
  if (!ended.finished) {
    return format("Servidor local detenido: proceso %d, sin que terminara lo que estaba haciendo en %d s",
                  ended.pid, seconds);
  }
  // Seconds are cut, not rounded: a wait of 999 ms gives 0 and the short text.
  if (seconds == 0) return format("Servidor local detenido: proceso %d", ended.pid);
  return format("Servidor local detenido: proceso %d, tras esperar %d s a que terminara lo que estaba haciendo",
                ended.pid, seconds);
}

namespace {

// One request of ours to a server, on a thread of its own so that the user can stop waiting
// for its answer; joined when this goes away (an ended server drops the connection at once).
class FinishRequest {
 public:
  // The thread copies the port, address and time limit but keeps a reference to `network`, which
  // must outlive this object.
  FinishRequest(Network& network, const ServerRecord& record, Loopback at,
                std::chrono::milliseconds within)
      : asker_([this, &network, port = record.port, at, within] {
          const bool answered =
              network.get(port, "/", {}, {.maxBody = 1024, .connect = 1s, .whole = within}, at)
                  .has_value();
          const std::lock_guard<Mutex> hold(mutex_);
          answered_ = answered;
          done_ = true;
        }) {}
  // The thread holds `this`, so the object must stay where it was built.
  FinishRequest(const FinishRequest&) = delete;
  FinishRequest& operator=(const FinishRequest&) = delete;
  ~FinishRequest() { asker_.join(); }

  // Waits for the answer while `endNow` says no; the answer, or nothing when the user cut it short.
  std::optional<bool> await(const std::function<bool()>& endNow) {
    for (;;) {
      {
        // The lock is released before endNow and the sleep, so the thread can store its answer
        // meanwhile. The answer is looked at first: one that is already there wins over a wish to
        // stop.
        const std::lock_guard<Mutex> hold(mutex_);
        if (done_) return answered_;
      }
      if (endNow && endNow()) return std::nullopt;
      std::this_thread::sleep_for(100ms);
    }
  }

 private:
  Mutex mutex_;
  bool done_ = false;
  bool answered_ = false;
  // Declared last so that the mutex and both flags exist before the thread starts using them.
  std::thread asker_;
};

// Whether the process of `record` serving `at` may have a request in flight: it runs, and the
// table of listeners shows it, or a listener whose owner the system does not name, there; or
// the table cannot be read, which proves nothing against it.
bool mayBeBusy(std::string_view root, const ServerRecord& record, const RecordedProcess& process,
               const std::optional<std::vector<Listener>>& listeners) {
  if (!recordedProcessRuns(root, record, process)) return false;
  if (!listeners) return true;
  return std::ranges::any_of(*listeners, [&](const Listener& row) {
    return row.family == process.at && (row.pid == process.identity.pid || row.pid == 0);
  });
}

}  // namespace

// Gives nothing when no process was ended, for instance because the server had already gone.
// `bound` covers both addresses together, and the processes are ended whether or not an answer
// came.
Result<std::optional<EndedServer>> stopRecordedServer(std::string_view root, const ServerRecord& record,
                                                      Network& network,
                                                      const std::function<void()>& waiting,
                                                      std::chrono::milliseconds bound,
                                                      const std::function<bool()>& endNow) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  };
  EndedServer finished{record.pid};
  bool shown = false;
  const auto listeners = network.listeners(record.port);
  // The request we queue is answered once the one in flight is: on each address in turn.
  std::vector<std::unique_ptr<FinishRequest>> asked;
  for (const RecordedProcess& process : recordedProcesses(record)) {
    if (finished.endedNow || !mayBeBusy(root, record, process, listeners)) continue;
    // The second address gets what is left: with a bound of 30 s and 12 s used, 18 s. The request
    // stays in `asked` until the function returns, because its destructor joins the thread;
    // destroyed here, it would hold up the ending after the user cut the wait short.
    asked.push_back(std::make_unique<FinishRequest>(network, record, process.at,
                                                    std::max(bound - elapsed(), 0ms)));
    // A quick first answer spares the window for an idle server.
    const auto quick = std::min<std::chrono::milliseconds>(bound, 1s);
    // The time runs from the start of the function, not of this request. If the first address took
    // 4 s, the second goes straight on to the longer wait unless its answer is already there.
    std::optional<bool> answer = asked.back()->await([&] { return elapsed() >= quick; });
    if (!answer) {
      if (!shown && waiting) waiting();
      shown = true;
      // This wait has no clock of its own: it ends when the request returns, at the latest by its
      // own limit, or when endNow says so.
      answer = asked.back()->await(endNow);
      finished.endedNow = !answer;
    }
    // One address without an answer makes the whole server count as unfinished.
    finished.finished = finished.finished && answer.value_or(false);
  }
  finished.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  auto stopped = endRecordedServer(root, record);
  if (!stopped) return std::unexpected(stopped.error());
  if (!*stopped) return std::nullopt;
  return finished;
}

// Goes through the records of any version, retired ones included. `bound` starts afresh for each
// record, so two busy servers can take twice as long. An error returns at once and leaves that
// record's file in place for a later call to find.
Result<std::vector<EndedServer>> stopOwnServer(std::string_view root, Network& network,
                                               const std::function<void()>& waiting,
                                               std::chrono::milliseconds bound,
                                               const std::function<bool()>& endNow) {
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
    auto stopped = stopRecordedServer(root, *record, network, waiting, bound, endNow);
    if (!stopped) return std::unexpected(stopped.error());
    if (*stopped) ended.push_back(**stopped);
    // Its processes are gone now either way; its key must not outlive them.
    if (removeEntry(file)) crashPoint("server-record-removed", file);
  }
  return ended;
}

// progressDismissed is asked only after the progress has been shown, since endNow is not consulted
// during the quick first wait. The progress is closed before the result is returned, on failure
// too.
Result<std::vector<EndedServer>> stopOwnServerShowing(std::string_view root, Network& network,
                                                      Desktop& desktop,
                                                      std::chrono::milliseconds bound) {
  bool shown = false;
  auto ended = stopOwnServer(
      root, network,
      [&] {
        shown = true;
        desktop.closableProgress(std::string(kFinishingText) + std::string(kEndNowText));
      },
      bound, [&] { return desktop.progressDismissed(); });
  if (shown) desktop.endProgress();
  return ended;
}

Result<FileLock> holdLaunches(std::string_view root, std::chrono::milliseconds wait) {
  return FileLock::take(joinPath(root, kLaunchLockFile), wait);
}

}  // namespace qd
