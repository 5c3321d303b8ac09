// What a launcher remembers about the PHP server it started last, so that it (and the
// installer, and anything else of ours) can tell that server from a stranger's: the process
// (its id and its start time, since ids are recycled), the program it runs, its port and the
// access key it was given. The record lives in the user's own profile, beside the port file.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/desktop/desktop.h"
#include "common/base/error.h"
#include "common/files/file_lock.h"
#include "common/net/net.h"
#include "common/process/process.h"

namespace qd {

struct ServerRecord {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;  // creation time, 100 ns units since 1601-01-01 UTC (FILETIME)
  std::string image;          // full path of the php.exe that was started
  std::uint16_t port = 0;
  std::string key;            // the server's access key, lower-case hexadecimal
  // The same server on ::1: a second php.exe with the same key, so that a browser that takes
  // ::1 for the server's name reaches it too. 0 where the system has no IPv6 loopback.
  std::uint32_t twinPid = 0;
  std::uint64_t twinStarted = 0;

  bool operator==(const ServerRecord&) const = default;
};

// root\runtime\server-<version>.txt: one record per version, like the port file.
std::string serverRecordFile(std::string_view root);
// root\runtime\server-<version>-<pid>.txt: a server that a launch replaced while it may still
// work on a request of the user's, kept until it has ended so that an update or a removal
// meanwhile finds it (it matches server-*.txt like the others).
std::string retiredRecordFile(std::string_view root, const ServerRecord& record);

// "name=value" lines ended by CR LF: pid, started, image, port, key, and for a server with a
// twin on ::1 also pid6 and started6.
std::string formatServerRecord(const ServerRecord& record);
// Nothing when a line is missing or malformed, the port is not from 1024 to 65535, or the key
// is not 64 lower-case hexadecimal digits: a damaged record names no server of ours.
std::optional<ServerRecord> parseServerRecord(std::string_view text);

std::optional<ServerRecord> readServerRecord(std::string_view file);
// Replaces the record as a whole (through a ".new" file): a reader never sees half of one.
Status writeServerRecord(std::string_view file, const ServerRecord& record);

// Whether `image` may be a server of ours under `root`: a file named php.exe inside the
// root's "runtime" folder (letter case ignored). Nothing else is ever ended.
bool isOurRuntimeImage(std::string_view root, std::string_view image);

// One process of a recorded server and the loopback address it serves.
struct RecordedProcess {
  Loopback at = Loopback::v4;
  ProcessIdentity identity;
};
// The server on 127.0.0.1, then its twin on ::1 when it has one.
std::vector<RecordedProcess> recordedProcesses(const ServerRecord& record);

// True when that process of `record` still runs as that very process (same id, same start
// time) from the image `record.image`, which lies in our runtime folder under `root`.
bool recordedProcessRuns(std::string_view root, const ServerRecord& record,
                         const RecordedProcess& process);
// True when every process of the server that `record` names still runs.
bool recordedServerRuns(std::string_view root, const ServerRecord& record);

// Ends every process of the server that `record` names that still runs as recorded; waits for
// their end. Gives true when it ended any, false when there was nothing of ours to end (they
// exited, the ids now belong to other processes, or to another user's).
Result<bool> endRecordedServer(std::string_view root, const ServerRecord& record);

// How long a server of ours is given to finish the request it is working on before it is
// ended anyway: PHP ends a request after max_execution_time (180 s in our php.ini, counted in
// real time on Windows), and a little more covers the answer of the request we queue behind.
inline constexpr std::chrono::seconds kFinishWait{200};

// What the progress window says meanwhile.
inline constexpr std::string_view kFinishingText =
    "Esperando a que Quilvéra Do termine lo que está haciendo antes de cerrarlo…";

// What the progress window says meanwhile, after kFinishingText: closing it is the user's
// answer that the server may be ended now.
inline constexpr std::string_view kEndNowText = " Cierre esta ventana para cerrarlo ya.";

// A server that was ended, and whether it was let finish first.
struct EndedServer {
  std::uint32_t pid = 0;
  bool finished = true;              // false: still busy when the wait ran out, or was cut short
  std::chrono::milliseconds waited{0};  // how long it was waited for
  bool endedNow = false;             // the user closed the window: ended without waiting more
  bool operator==(const EndedServer&) const = default;
};

// The install log's line for it.
std::string endedServerText(const EndedServer& ended);

// Ends every running server that a launcher of any version recorded under `root` (the
// records root\runtime\server-*.txt), with the checks of endRecordedServer, and removes the
// records of the servers it ended or found gone. Another program's or another user's process
// is never touched. A server that still owns its port's listener (or whose listener's owner
// the system does not name, or whose table cannot be read) is first let finish, on each of
// its loopback addresses: PHP's server answers one request at a time, so the answer to one
// more request of ours means that nothing is in flight. That answer is awaited for `bound` at
// most; `waiting` is called once when it does not come at once, and `endNow` is asked
// meanwhile, several times a second: true ends the wait. Used before the installer archives
// the database and by anything that removes the installation.
Result<std::vector<EndedServer>> stopOwnServer(std::string_view root, Network& network,
                                               const std::function<void()>& waiting,
                                               std::chrono::milliseconds bound = kFinishWait,
                                               const std::function<bool()>& endNow = {});

// Lets the server of one record finish (as stopOwnServer does) and ends it, without removing
// its record; nothing when it was not running.
Result<std::optional<EndedServer>> stopRecordedServer(std::string_view root, const ServerRecord& record,
                                                      Network& network,
                                                      const std::function<void()>& waiting,
                                                      std::chrono::milliseconds bound = kFinishWait,
                                                      const std::function<bool()>& endNow = {});

// stopOwnServer as the installer and the removal run it: the progress window says what is
// awaited while a server finishes its work, and that closing it ends the server now; it is
// gone again when this returns.
Result<std::vector<EndedServer>> stopOwnServerShowing(std::string_view root, Network& network,
                                                      Desktop& desktop,
                                                      std::chrono::milliseconds bound = kFinishWait);

// A server asked to end is normally gone at once; this only bounds a stuck one, per process.
inline constexpr std::chrono::seconds kEndWait{10};

// The longest a launch holds the launch lock: a reuse check of 2 s on each loopback address,
// ending a recorded server that failed its check (both processes), then up to two starts, each
// a readiness wait of 35 pauses of 350 ms that every probe's time limit counts in and, for a
// port that another owner turns out to share, the end of the pair just started; and some
// margin. So long at most the installer and the removal wait for a launch under way.
inline constexpr std::chrono::seconds kLaunchWait{2 * 2 + 2 * kEndWait.count() +
                                                 2 * (13 + 2 * kEndWait.count()) + 6};

// The file in the install root through which the launch lock is held; it stays there.
inline constexpr std::string_view kLaunchLockFile = "launch.lock";

// One launch at a time under `root`: a launcher holds this lock while it finds or starts its
// server, and the installer and the removal hold it while they end that server and work on
// what it serves, so that no launch starts a server in the middle. It is a file in the root,
// which this user alone may open: the same lock in every session of the account, however the
// root is spelled, and none that another account could take or hold. Not held when `wait` ran
// out; fails when the file cannot be made or opened (a folder of that name, a broken root).
Result<FileLock> holdLaunches(std::string_view root, std::chrono::milliseconds wait = kLaunchWait);

}  // namespace qd
