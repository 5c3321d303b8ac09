// Watches the file primitives (common/files/disk_watch.h) while it lives and keeps, per path, whether
// what was written there has reached the disk. It finds each change that a stop at that
// instant (a power cut) could turn into a lost or half-written file:
//   - a name given by a move to a file, or a folder holding a file, not yet flushed;
//   - a pointer naming a directory that holds a file not yet flushed;
//   - an existing file below a watched folder truncated in place, where a reader (or the next
//     run) could find it half written; our temporaries (".new", ".part") aside.
// What a program never flushed at all is in unflushed(). One ledger at a time.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/disk_watch.h"
#include "common/base/sync.h"

namespace qd::test {

class DiskLedger {
 public:
  // A recorded change, with its paths as they were given.
  struct Change {
    DiskChange change;
    std::string path;
    std::string other;
    bool replaced = false;
  };

  explicit DiskLedger(std::vector<std::string> watchedFolders = {});
  ~DiskLedger();
  DiskLedger(const DiskLedger&) = delete;
  DiskLedger& operator=(const DiskLedger&) = delete;

  // Each fault found so far, in a sentence that names the paths.
  std::vector<std::string> faults() const;
  // Files with a temporary's name (".new", ".new-<n>", ".part") that existed before, were
  // truncated, and have not been moved onto a target or removed since: a user's file of that
  // name written in place. Only meaningful at a normal end, where no temporary is left.
  std::vector<std::string> truncatedAndLeft() const;
  // The files written and still there whose data has not been flushed since.
  std::vector<std::string> unflushed() const;
  // Every change in the order it was reported.
  std::vector<Change> changes() const;

 private:
  static void receive(const DiskNote& note);
  void take(const DiskNote& note);
  // Faults for every unflushed file at or below `key`, each told by `sentence`.
  void faultUnflushedBelow(const std::string& key, std::string_view sentence, std::string_view name);

  struct Written {
    std::string path;
    bool dirty = false;
  };

  // Windows' slim lock: the flushing threads report at once, and a standard mutex first locked
  // by two threads together can fail under winpthreads.
  mutable Mutex mutex_;
  std::vector<std::string> watched_;  // keys
  std::map<std::string, Written> files_;  // by key: the cleaned path in lower case
  std::set<std::string> createdHere_;
  std::map<std::string, std::string> suspects_;  // by key: truncated files of temporaries' names
  std::vector<std::string> faults_;
  std::vector<Change> changes_;
};

}  // namespace qd::test
