// What a launcher remembers about the PHP server it started last, so that it (and the
// installer, and anything else of ours) can tell that server from a stranger's: the process
// (its id and its start time, since ids are recycled), the program it runs, its port and the
// access key it was given. The record lives in the user's own profile, beside the port file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/process.h"

namespace qd {

struct ServerRecord {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;  // creation time, 100 ns units since 1601-01-01 UTC (FILETIME)
  std::string image;          // full path of the php.exe that was started
  std::uint16_t port = 0;
  std::string key;            // the server's access key, lower-case hexadecimal

  bool operator==(const ServerRecord&) const = default;
};

// root\runtime\server-<version>.txt: one record per version, like the port file.
std::string serverRecordFile(std::string_view root);

// "name=value" lines ended by CR LF: pid, started, image, port, key.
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

// Ends the server that `record` names, when that very process still runs (same id, same start
// time), its image is `record.image` and that lies in our runtime folder under `root`; waits
// for its end. Gives true when it ended it, false when there was nothing of ours to end (it
// exited, the id now belongs to another process, or another user's process).
Result<bool> endRecordedServer(std::string_view root, const ServerRecord& record);

// Ends every running server that a launcher of any version recorded under `root` (the
// records root\runtime\server-*.txt), with the checks of endRecordedServer, and removes the
// records of the servers it ended or found gone. Another program's or another user's process
// is never touched. Gives the process ids it ended. Used before the installer archives the
// database and by anything that removes the installation.
Result<std::vector<std::uint32_t>> stopOwnServer(std::string_view root);

// Longer than one launch can take (35 readiness tests of at most 2 s and a pause each): whoever
// waits longer for the launch lock goes on by itself rather than never.
inline constexpr std::chrono::seconds kLaunchWait{120};

// One launch at a time under `root`: a launcher holds this lock while it finds or starts its
// server, and the installer and the removal hold it while they end that server and work on
// what it serves, so that no launch starts a server in the middle. The name is per install
// root, so per user: a double-click, or another account, never waits for a stranger. Not held
// when `wait` ran out.
SessionLock holdLaunches(std::string_view root, std::chrono::milliseconds wait = kLaunchWait);

}  // namespace qd
