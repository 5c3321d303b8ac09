// What every benchmark here needs: seconds since an instant, and an end with a message when
// the work under measure fails (a figure of failed work would mislead).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/base/error.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] inline void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}
[[noreturn]] inline void fatal(const qd::Error& error) { fatal(error.text); }

}  // namespace bench
