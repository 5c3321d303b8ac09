/*
 * Takes the local time and the tick count from Windows and converts file times, copying the
 * calendar fields into LocalTime.
 */
#include <windows.h>

#include "common/base/clock.h"

namespace qd {

LocalTime SystemClock::now() const {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::uint64_t SystemClock::ticksMs() const { return GetTickCount64(); }

LocalTime localTimeOf(std::uint64_t fileTime) {
  FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  SYSTEMTIME universal{}, local{};
  // A value that Windows cannot convert gives a LocalTime of zeros; its month 0 matches no real
  // date.
  if (!FileTimeToSystemTime(&utc, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return LocalTime{};
  }
  return LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

}  // namespace qd
