#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qd {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The source of the current local time; tests give a fixed one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() const = 0;
  // Milliseconds on a count that only goes forward, for measuring how long work has run.
  virtual std::uint64_t ticksMs() const = 0;
};

class SystemClock final : public Clock {
 public:
  LocalTime now() const override;
  std::uint64_t ticksMs() const override;
};

// A file time (100 ns units since 1601-01-01 UTC) in the local time zone, with the daylight
// saving rule of that date.
LocalTime localTimeOf(std::uint64_t fileTime);

// "2026-02-14 09:30:05", the install log's form.
std::string formatLogTime(const LocalTime& t);
// "20260214-093005", the form used in version directory and backup names.
std::string formatTimestamp(const LocalTime& t);
// True for a text of that form: eight digits, a hyphen, six digits.
bool isTimestamp(std::string_view text);

}  // namespace qd
