#pragma once

#include <cstdint>

#include "common/base/clock.h"

namespace qd::test {

// A wall clock that stands still, and a tick count that moves on by `tickStep` every time it
// is read (not at all by default), so that how long work "runs" is up to the test.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(LocalTime t = {2026, 2, 14, 9, 30, 5}) : time(t) {}
  LocalTime now() const override { return time; }
  std::uint64_t ticksMs() const override {
    const std::uint64_t read = ticks;
    ticks += tickStep;
    return read;
  }
  LocalTime time;
  mutable std::uint64_t ticks = 0;
  std::uint64_t tickStep = 0;
};

}  // namespace qd::test
