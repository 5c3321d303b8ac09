#include <windows.h>

#include "common/env.h"
#include "common/text.h"

namespace qd {

std::string getEnv(std::string_view name) {
  const std::wstring wideName = toWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD got = GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (got == 0) return {};
    if (got < value.size()) {
      value.resize(got);
      return toUtf8(value);
    }
    value.resize(got);  // too small: `got` is the size needed, terminator included
  }
}

}  // namespace qd
