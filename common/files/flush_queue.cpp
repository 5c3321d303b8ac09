/*
 * Passes each file from the thread that calls add() to one of the threads in run(), through
 * waiting_ under mutex_. The flush and `then` run with the mutex released, so flushes overlap and
 * callers go on queuing. failure_ is set once and never cleared, so add() and finish() keep
 * returning the same error.
 */
#include "common/files/flush_queue.h"

#include <utility>

#include "common/files/fs.h"

namespace qd {

FlushQueue::FlushQueue() {
  threads_.reserve(kThreads);
  for (unsigned i = 0; i < kThreads; ++i) threads_.emplace_back([this] { run(); });
}

// finish() empties the queue first; then stopping_ lets run() return, and the threads are joined
// before the mutex and conditions they use go away.
FlushQueue::~FlushQueue() {
  (void)finish();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

Result<File> FlushQueue::create(std::string_view path) {
  auto file = File::create(path);
  if (file || !isInUse(file.error())) return file;
  if (auto done = finish(); !done) return std::unexpected(done.error());
  return File::create(path);
}

Status FlushQueue::add(File file, Then then) {
  std::unique_lock lock(mutex_);
  waitFor(lock, [&] { return failure_ || waiting_.size() < kMaxWaiting; });
  if (failure_) {
    const Error failed = *failure_;
    lock.unlock();
    (void)file.close();
    if (then) (void)then(std::unexpected(failed));
    return std::unexpected(failed);
  }
  waiting_.push_back({std::move(file), std::move(then)});
  lock.unlock();
  work_.notify_one();
  return {};
}

Status FlushQueue::finish() {
  std::unique_lock lock(mutex_);
  waitFor(lock, [&] { return waiting_.empty() && busy_ == 0; });
  if (failure_) return std::unexpected(*failure_);
  return {};
}

void FlushQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, with nothing left
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    // Counted in the same locked step as the removal, so finish() cannot see an empty queue while
    // this file is still unflushed.
    ++busy_;
    if (callers_ > 0) progress_.notify_all();  // room for add()
    lock.unlock();

    Status done = job.file.flushAndClose();
    if (job.then) done = job.then(done);

    lock.lock();
    if (!done && !failure_) failure_ = done.error();
    --busy_;
    if (callers_ > 0) progress_.notify_all();
  }
}

template <class Ready>
void FlushQueue::waitFor(std::unique_lock<Mutex>& lock, Ready ready) {
  ++callers_;
  progress_.wait(lock, ready);
  --callers_;
}

}  // namespace qd
