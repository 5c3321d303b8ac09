/*
 * Renders a local time as zero-padded text, largest unit first, so four-digit years sort as text
 * in time order.
 */
#include "common/clock.h"

#include <cstdio>

namespace qd {

std::string formatLogTime(const LocalTime& t) {
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return out;
}

std::string formatTimestamp(const LocalTime& t) {
  char out[32];
  // No colons here: Windows file names cannot contain them.
  std::snprintf(out, sizeof out, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return out;
}

}  // namespace qd
