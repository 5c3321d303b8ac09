#include <windows.h>

#include "common/env.h"
#include "common/path.h"
#include "common/text.h"

namespace qd {
namespace {

// Calls a Win32 getter that takes a buffer and its size and returns the length written, or
// the size needed (terminator included) when the buffer is too small; 0 on failure.
template <class Getter>
std::string wideQuery(Getter get) {
  std::wstring value(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD got = get(value.data(), static_cast<DWORD>(value.size()));
    if (got == 0) return {};
    if (got < value.size()) {
      value.resize(got);
      return toUtf8(value);
    }
    value.resize(got);
  }
}

}  // namespace

std::string getEnv(std::string_view name) {
  const std::wstring wideName = toWide(name);
  return wideQuery([&](wchar_t* buffer, DWORD size) {
    return GetEnvironmentVariableW(wideName.c_str(), buffer, size);
  });
}

std::string systemDirectory() {
  return wideQuery([](wchar_t* buffer, DWORD size) {
    return static_cast<DWORD>(GetSystemDirectoryW(buffer, size));
  });
}

std::string userTempDir() {
  return cleanPath(wideQuery([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); }));
}

}  // namespace qd
