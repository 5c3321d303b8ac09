// Whether a launch could begin under an install root right now.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "common/server_record.h"

namespace qd::test {

// Asked from a thread of its own: a thread that holds the lock may always take it again.
inline bool launchCouldBegin(const std::string& root) {
  bool held = false;
  std::thread([&] { held = holdLaunches(root, std::chrono::milliseconds(0)).held(); }).join();
  return held;
}

}  // namespace qd::test
