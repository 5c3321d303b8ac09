// A mutex and a condition variable on Windows' own slim primitives (SRW locks and condition
// variables), for the threads that hand work to one another: a file to flush, a block to
// compress, a piece to write. They wait in user mode, where the C++ library's own wait on
// kernel objects; under Wine every such wait and wake-up is a round trip through its server,
// about eight times the cost (275 against 36 microseconds a hand-over and back, measured).
//
// Used as the standard ones are: std::lock_guard<Mutex>, std::unique_lock<Mutex>.
#pragma once

#include <mutex>

namespace qd {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  friend class ConditionVariable;
  void* lock_ = nullptr;  // an SRWLOCK, which is one pointer, zero when free
};

class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one();
  void notify_all();
  // Releases the lock while it waits; may return without a notification, as the standard
  // one may.
  void wait(std::unique_lock<Mutex>& lock);
  template <class Ready>
  void wait(std::unique_lock<Mutex>& lock, Ready ready) {
    while (!ready()) wait(lock);
  }

 private:
  void* variable_ = nullptr;  // a CONDITION_VARIABLE, likewise one pointer
};

}  // namespace qd
