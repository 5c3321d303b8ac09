// Whether a launch could begin under an install root right now.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/install/server_record.h"

namespace qd::test {

// Asked from a thread of its own, as a launch in another process would ask.
inline bool launchCouldBegin(const std::string& root) {
  bool held = false;
  std::thread([&] {
    const auto lock = holdLaunches(root, std::chrono::milliseconds(0));
    held = lock && lock->held();
  }).join();
  return held;
}

}  // namespace qd::test

namespace qd::test {

// A launch that begins waiting for the lock once started, as a double-click on the shortcut
// during an installation or a removal would; it takes the lock the moment it is free, and
// lets it go at once.
class WaitingLaunch {
 public:
  explicit WaitingLaunch(std::string root) : root_(std::move(root)) {}
  ~WaitingLaunch() {
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    thread_ = std::thread([this] {
      const auto lock = holdLaunches(root_, std::chrono::seconds(30));
      began_ = lock && lock->held();
    });
  }
  // Whether it began within `wait`, however long whoever holds the lock goes on.
  bool beganWithin(std::chrono::milliseconds wait) {
    for (auto waited = std::chrono::milliseconds(0); !began_ && waited < wait; waited += std::chrono::milliseconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return began_;
  }

 private:
  std::string root_;
  std::atomic<bool> began_ = false;
  std::thread thread_;
};

}  // namespace qd::test
