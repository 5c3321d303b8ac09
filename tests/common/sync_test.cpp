#include "common/base/sync.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qd {
namespace {

// Increments that are not atomic come out exact only if the lock excludes the others.
TEST(Mutex, LetsOneThreadAtATimeIn) {
  Mutex mutex;
  long long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) {
        std::lock_guard lock(mutex);
        const long long seen = counter;
        if (i % 1000 == 0) std::this_thread::yield();  // widens the window for a lost update
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 400000);
}

// Turns handed over in each direction: a wait that missed its notification would hang, and one
// that came back without the lock would race with the other thread's push.
TEST(ConditionVariable, HandsTurnsBackAndForthWithTheLockHeldAfterEachWait) {
  Mutex mutex;
  ConditionVariable changed;
  int turn = 0;  // 0: the caller's, 1: the other thread's
  std::vector<int> seen;
  std::thread other([&] {
    for (int i = 0; i < 2000; ++i) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return turn == 1; });
      seen.push_back(i);
      turn = 0;
      changed.notify_one();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    std::unique_lock lock(mutex);
    turn = 1;
    changed.notify_all();
    changed.wait(lock, [&] { return turn == 0; });
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(i + 1));
  }
  other.join();
}

}  // namespace
}  // namespace qd
