// Hands chunks of bytes to a thread of its own, which gives them in order to `take`, so that
// whoever produces them (a network read, a decompression) goes on while they are written and
// hashed. At most `depth` chunks wait; a producer that is ahead waits for room. The first
// failure of `take` stops it: later chunks are dropped, and put() and finish() return that
// failure.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/base/error.h"
#include "common/base/sync.h"

namespace qd {

class ChunkPipe {
 public:
  using Take = std::function<Status(std::string_view)>;

  ChunkPipe(Take take, std::size_t depth);
  // Waits for the chunks already put.
  ~ChunkPipe();
  ChunkPipe(const ChunkPipe&) = delete;
  ChunkPipe& operator=(const ChunkPipe&) = delete;

  // Takes `chunk` (moved away) and leaves in its place a buffer of the same size, reused from
  // an earlier chunk when one is free. Returns the failure of an earlier chunk, if any.
  Status put(std::string& chunk);
  // Waits until every chunk put has been taken; returns the first failure.
  Status finish();

 private:
  void run();

  Take take_;
  std::size_t depth_;
  Mutex mutex_;
  ConditionVariable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool busy_ = false;  // the thread is giving a chunk to `take`
  bool stopping_ = false;
  std::optional<Error> failure_;
  std::thread thread_;
};

}  // namespace qd
