/*
 * Runs a bounded queue between a producer and one consumer thread. put() queues a chunk and run()
 * gives it to `take_` with the mutex released, then keeps its buffer in `spare_` for a later
 * put(). One condition variable signals both sides, so each change wakes all waiters.
 */
#include "common/net/chunk_pipe.h"

#include <utility>

namespace qd {

ChunkPipe::ChunkPipe(Take take, std::size_t depth)
    : take_(std::move(take)), depth_(depth), thread_([this] { run(); }) {}

ChunkPipe::~ChunkPipe() {
  (void)finish();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Status ChunkPipe::put(std::string& chunk) {
  const std::size_t size = chunk.size();
  std::unique_lock lock(mutex_);
  // A depth of 0 would wait here until a failure, which could never come.
  changed_.wait(lock, [&] { return failure_ || queue_.size() < depth_; });
  if (failure_) return std::unexpected(*failure_);
  queue_.push_back(std::move(chunk));
  if (spare_.empty()) {
    chunk = std::string();
  } else {
    chunk = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
  chunk.resize(size);
  return {};
}

Status ChunkPipe::finish() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the last chunk may still be inside `take_`.
  changed_.wait(lock, [&] { return failure_ || (queue_.empty() && !busy_); });
  if (failure_) return std::unexpected(*failure_);
  return {};
}

void ChunkPipe::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Stopping ends the thread only once the queue is empty.
    if (queue_.empty()) return;
    std::string chunk = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    // Reading `failure_` unlocked is sound because only this thread writes it.
    Status taken = failure_ ? Status{} : take_(chunk);
    lock.lock();
    busy_ = false;
    if (!taken && !failure_) failure_ = taken.error();
    if (failure_) queue_.clear();  // nothing after a failure reaches `take`
    spare_.push_back(std::move(chunk));
    changed_.notify_all();
  }
}

}  // namespace qd
