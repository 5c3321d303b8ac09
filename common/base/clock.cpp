/*
 * Writes a local time as log text or as a compact stamp, and recognises a stamp by its shape.
 */
#include "common/base/clock.h"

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
  // Zero padding gives four-digit years a fixed 15 characters, so stamps sorted as text are in
  // time order.
  std::snprintf(out, sizeof out, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return out;
}

bool isTimestamp(std::string_view text) {
  if (text.size() != 15 || text[8] != '-') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Digits are checked, not calendar ranges: 20269999-000000 passes.
    if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

}  // namespace qd
