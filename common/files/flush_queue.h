// Writes finished files through to the disk on a few threads of their own while the caller
// writes the next ones. One file flushed after another costs a disk commit each; flushes that
// arrive together are committed together, so a tree of small files reaches the disk in a
// fraction of the time (on this project's test disk, 200 flushes from four threads took 60 %
// of the time they took one after another).
//
// Each file handed over is flushed and closed, then handed to its `then` with the outcome:
// what must wait for the flush (the move to its final name) goes there, and so does the
// clean-up of a failure. The first failure is kept: add() returns it from then on, and
// finish() returns it once every file handed over is done.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "common/base/error.h"
#include "common/files/file.h"
#include "common/base/sync.h"

namespace qd {

class FlushQueue {
 public:
  // Receives the outcome of the flush and close; returns what the file's handling gives.
  using Then = std::function<Status(const Status& flushed)>;

  static constexpr unsigned kThreads = 4;
  // Files waiting, each an open handle; add() waits for room beyond it.
  static constexpr std::size_t kMaxWaiting = 64;

  FlushQueue();
  // Waits for every file handed over, as finish() does.
  ~FlushQueue();
  FlushQueue(const FlushQueue&) = delete;
  FlushQueue& operator=(const FlushQueue&) = delete;

  // File::create, except that a file handed over earlier may still hold that name open (a
  // name that comes twice, or two spellings of one file): then it waits for the queue to be
  // done and creates the file after it. The queue's failure, if any, comes first.
  Result<File> create(std::string_view path);
  // Queues `file`. Once something failed, returns that failure and handles `file` at once:
  // closed without flushing, and `then` told of the failure.
  Status add(File file, Then then = {});
  // Waits until every file handed over is done; returns the first failure.
  Status finish();

 private:
  struct Job {
    File file;
    Then then;
  };
  void run();
  // Waits on progress_ until `ready`, counted among the callers_ waiting.
  template <class Ready>
  void waitFor(std::unique_lock<Mutex>& lock, Ready ready);

  // Each wake-up is costly where threads wait in the kernel (Wine's do, through its server): a
  // file queued wakes one flushing thread, and the threads wake the caller only when it waits.
  Mutex mutex_;
  ConditionVariable work_;      // for the flushing threads: a file queued, or stopping
  ConditionVariable progress_;  // for add() and finish(): a file taken or done
  std::size_t callers_ = 0;           // waiting on progress_
  std::deque<Job> waiting_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::optional<Error> failure_;
  std::vector<std::thread> threads_;
};

}  // namespace qd
