#pragma once

#include <string>

namespace qd {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The source of the current local time; tests give a fixed one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() const = 0;
};

class SystemClock final : public Clock {
 public:
  LocalTime now() const override;
};

// "2026-02-14 09:30:05", the install log's form.
std::string formatLogTime(const LocalTime& t);
// "20260214-093005", the form used in version directory and backup names.
std::string formatTimestamp(const LocalTime& t);

}  // namespace qd
