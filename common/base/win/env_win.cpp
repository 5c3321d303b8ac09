/*
 * Asks Windows for an environment variable and for paths, and hands them back as UTF-8, with an
 * empty string for failure. The variable and the program path retry with a larger buffer until
 * they fit; the two directory queries use a fixed buffer and treat a longer path as a failure.
 */
#include <windows.h>

#include "common/base/env.h"
#include "common/base/path.h"
#include "common/base/text.h"

namespace qd {

std::string getEnv(std::string_view name) {
  const std::wstring wideName = toWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD got = GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (got == 0) return {};
    // On success the count leaves out the terminator, so it is strictly below the buffer size.
    if (got < value.size()) {
      value.resize(got);
      return toUtf8(value);
    }
    value.resize(got);  // too small: `got` is the size needed, terminator included
  }
}

std::string currentProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return {};
    // A count equal to the buffer size means truncation; the needed size is not reported, hence
    // the doubling.
    if (got < path.size()) {
      path.resize(got);
      return toUtf8(path);
    }
    path.resize(path.size() * 2);  // cut short: try again with more room
  }
}

std::string userTempDir() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return {};
  return cleanPath(toUtf8({buffer, length}));
}

std::string systemDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return toUtf8({buffer, length});
}

}  // namespace qd
