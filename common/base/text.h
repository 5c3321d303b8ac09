// UTF-8 text helpers. Strings are UTF-8 throughout; they become UTF-16 only at the Win32 calls.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qd {

// Removes leading and trailing white space, Unicode white space included
// (the ASCII controls, NEL, NBSP, the U+2000 block, line and paragraph separators, ...).
std::string_view trimSpace(std::string_view text);

// True when the text holds a control character: NUL and the other C0 controls, DEL, or a C1
// control (U+0080 to U+009F). Line breaks and tabs count too.
bool hasControlCharacter(std::string_view text);

// Win32 conversions; invalid sequences become U+FFFD.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// Case-insensitive comparison as the Windows file system does it.
bool equalFold(std::string_view a, std::string_view b);

// Each character replaced by its simple Unicode lower-case mapping.
std::string lowerCase(std::string_view text);

// printf-like formatting for the few verbs our texts use: %s and %d take the next
// argument (already text), %% is a percent sign. Missing arguments leave the verb as is.
std::string formatWith(std::string_view format, std::initializer_list<std::string_view> args);

// A size in whole megabytes (MiB), rounded up: "1024" for 1 GiB.
std::string megabytesRoundedUp(std::uint64_t bytes);

inline std::string_view asText(std::string_view s) { return s; }
inline std::string asText(long long n) { return std::to_string(n); }
inline std::string asText(unsigned long long n) { return std::to_string(n); }
inline std::string asText(int n) { return std::to_string(n); }
inline std::string asText(unsigned n) { return std::to_string(n); }
inline std::string asText(long n) { return std::to_string(n); }
inline std::string asText(unsigned long n) { return std::to_string(n); }

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return [&](const auto&... texts) {
    return formatWith(fmt, {std::string_view(texts)...});
  }(asText(args)...);
}

}  // namespace qd
