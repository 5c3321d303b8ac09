#include <windows.h>

#include "common/clock.h"

namespace qd {

LocalTime SystemClock::now() const {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

}  // namespace qd
