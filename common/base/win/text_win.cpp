/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, and builds case-insensitive
 * comparison and lower-casing on top of those conversions.
 */
#include <windows.h>

#include "common/base/text.h"

namespace qd {

std::wstring toWide(std::string_view utf8) {
  // The Win32 call treats a length of 0 as an error, so empty text never reaches it.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // Without a buffer the call only measures: "é" is two bytes in and one unit out, so count is 1.
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
  return wide;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), count, nullptr, nullptr);
  return utf8;
}

bool equalFold(std::string_view a, std::string_view b) {
  const std::wstring wa = toWide(a), wb = toWide(b);
  // Ordinal comparison ignores case without consulting the user's locale, so the answer is the
  // same under every language setting.
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

std::string lowerCase(std::string_view text) {
  std::wstring wide = toWide(text);
  if (wide.empty()) return {};
  // Lower-casing maps one UTF-16 unit to one, so the buffer keeps its size.
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                wide.data(), static_cast<int>(wide.size()), nullptr, nullptr, 0);
  return toUtf8(wide);
}

}  // namespace qd
