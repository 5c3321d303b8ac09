// Paths as the file system calls of common/files/win hand them to Windows: in their extended-length
// form, so that no file operation stops at 260 characters, wherever the user's profile and
// the application's own folders put it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/base/path.h"
#include "common/base/text.h"

namespace qd {

inline std::wstring longPath(std::string_view path) {
  std::string base;
  if (!isAbsolute(path)) {  // the current directory matters only to a relative path
    std::wstring current(MAX_PATH, L'\0');
    for (;;) {
      const DWORD got = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
      if (got < current.size()) {
        current.resize(got);
        break;
      }
      current.resize(got);  // too small: `got` is the size needed, terminator included
    }
    base = toUtf8(current);
  }
  return toWide(extendedLengthPath(path, base));
}

}  // namespace qd
