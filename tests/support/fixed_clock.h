#pragma once

#include "common/clock.h"

namespace qd::test {

class FixedClock final : public Clock {
 public:
  explicit FixedClock(LocalTime t = {2026, 2, 14, 9, 30, 5}) : time(t) {}
  LocalTime now() const override { return time; }
  LocalTime time;
};

}  // namespace qd::test
