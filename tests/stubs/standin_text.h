// The escapes shared by the PHP stand-in and the tests that read what it recorded: one value per
// line, with backslash, CR, LF and tab written as \\, \r, \n and \t; \xHH reads any byte.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace qd::test {

inline std::string escapeValue(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::string unescapeValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char kind = text[++i];
    if (kind == 'r') out += '\r';
    else if (kind == 'n') out += '\n';
    else if (kind == 't') out += '\t';
    else if (kind == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtoul(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else out += kind;
  }
  return out;
}

}  // namespace qd::test
