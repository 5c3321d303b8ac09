#include "common/base/path.h"

#include <cstdint>
#include <vector>

#include "common/base/text.h"

namespace qd {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string withBackslashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// Length of the leading element of `p` (backslashes only) that ends at the next separator.
size_t elementEnd(const std::string& p, size_t from) {
  const size_t end = p.find('\\', from);
  return end == std::string::npos ? p.size() : end;
}

// The volume prefix of `p` written in its clean form ("C:", "\\server\share", "\\?\C:",
// "\\?\UNC\server\share"), and where the rest of the path begins.
struct Volume {
  std::string text;
  size_t end = 0;
};

Volume splitVolume(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return {p.substr(0, 2), 2};
  if (p.size() < 3 || p[0] != '\\' || p[1] != '\\' || p[2] == '\\') return {};
  // Each following element of the prefix is taken whole, doubled separators dropped.
  std::string text = "\\\\";
  size_t at = 2;
  const auto take = [&] {
    size_t start = at;
    while (start < p.size() && p[start] == '\\') ++start;
    const size_t end = elementEnd(p, start);
    if (start == end) return std::string_view{};
    if (text.size() > 2) text += '\\';
    text.append(p, start, end - start);
    at = end;
    return std::string_view(p).substr(start, end - start);
  };
  const std::string_view server = take();
  if (server == "?" || server == ".") {
    if (!equalFold(take(), "UNC")) return {text, at};
    take();  // the host
  }
  take();  // the share, or the device's first element
  return {text, at};
}
struct Parts {
  std::string volume;
  bool rooted = false;
  std::vector<std::string> elements;
};

Parts split(std::string_view path) {
  const std::string p = withBackslashes(path);
  Parts parts;
  const Volume volume = splitVolume(p);
  parts.volume = volume.text;
  parts.rooted = volume.end < p.size() && p[volume.end] == '\\';
  // A UNC share is always rooted: "\\server\share" and "\\server\share\" are the same place.
  if (volume.text.size() > 2) parts.rooted = true;
  size_t i = volume.end;
  while (i < p.size()) {
    const size_t end = elementEnd(p, i);
    std::string element = p.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!parts.elements.empty() && parts.elements.back() != "..") {
        parts.elements.pop_back();
        continue;
      }
      if (parts.rooted) continue;  // nothing lies above a root
    }
    parts.elements.push_back(std::move(element));
  }
  return parts;
}

std::string build(const Parts& parts) {
  std::string out = parts.volume;
  const bool unc = parts.volume.size() > 2;
  if (parts.rooted && !(unc && parts.elements.empty())) out += '\\';
  for (size_t i = 0; i < parts.elements.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts.elements[i];
  }
  return out;
}

// The device names Windows reserves in every directory.
bool isDeviceName(std::string_view base) {
  const std::string lower = lowerCase(base);
  for (const char* device : {"con", "prn", "aux", "nul"}) {
    if (lower == device) return true;
  }
  if (lower.size() < 4 || !(lower.starts_with("com") || lower.starts_with("lpt"))) return false;
  const std::string_view number = std::string_view(lower).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
         number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";  // ¹ ² ³
}

}  // namespace

bool isPlainElement(std::string_view element) {
  if (element == "." || element == "..") return true;
  if (element.find('\0') != std::string_view::npos || element.find(':') != std::string_view::npos) {
    return false;
  }
  if (element.ends_with('.') || element.ends_with(' ')) return false;
  // "CON.txt" and "con .log" open the device too: what counts is the name before the first
  // dot, without the blanks after it.
  std::string_view base = element.substr(0, element.find('.'));
  while (base.ends_with(' ')) base.remove_suffix(1);
  return !isDeviceName(base);
}

bool hasOnlyPlainElements(std::string_view path) {
  while (!path.empty()) {
    const size_t end = path.find_first_of("\\/");
    if (!isPlainElement(path.substr(0, end))) return false;
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
  }
  return true;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAbsolute(std::string_view path) {
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2])) return true;
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return {};
  std::string out = build(split(path));
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined += element;
  }
  return cleanPath(joined);
}

std::string parentDir(std::string_view path) {
  Parts parts = split(path);
  if (parts.elements.empty()) return cleanPath(path);
  parts.elements.pop_back();
  std::string out = build(parts);
  return out.empty() ? "." : out;
}

Result<std::string> relativePath(std::string_view base, std::string_view target) {
  const Parts from = split(base);
  const Parts to = split(target);
  const auto impossible = [&] {
    return fail(format("no se puede expresar %s como ruta relativa a %s", cleanPath(target),
                       cleanPath(base)));
  };
  if (!equalFold(from.volume, to.volume) || from.rooted != to.rooted) return impossible();
  size_t common = 0;
  while (common < from.elements.size() && common < to.elements.size() &&
         equalFold(from.elements[common], to.elements[common])) {
    ++common;
  }
  std::string out;
  for (size_t i = common; i < from.elements.size(); ++i) {
    if (from.elements[i] == "..") return impossible();
    out += out.empty() ? ".." : "\\..";
  }
  for (size_t i = common; i < to.elements.size(); ++i) {
    if (!out.empty()) out += '\\';
    out += to.elements[i];
  }
  return out.empty() ? "." : out;
}

std::string extendedLengthPath(std::string_view path, std::string_view base) {
  if (path.empty() || path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) {
    return std::string(path);
  }
  std::string full;
  const std::string clean = cleanPath(path);
  if (isAbsolute(clean)) {
    full = clean;
  } else if (clean.size() >= 2 && clean[1] == ':' && isLetter(clean[0])) {
    // "C:x": relative to the current directory when that is on the same drive.
    const std::string_view rest = std::string_view(clean).substr(2);
    full = equalFold(std::string_view(base).substr(0, 2), clean.substr(0, 2))
               ? joinPath(base, rest)
               : joinPath(clean.substr(0, 2) + "\\", rest);
  } else if (!clean.empty() && clean[0] == '\\') {
    // "\x": from the root of the current directory's volume.
    const Parts parts = split(base);
    full = joinPath(parts.volume + "\\", clean);
  } else {
    full = joinPath(base, clean);
  }
  if (full.starts_with("\\\\?\\") || full.starts_with("\\\\.\\")) return full;
  if (full.starts_with("\\\\")) return "\\\\?\\UNC\\" + full.substr(2);
  return "\\\\?\\" + full;
}

namespace {

// How many UTF-16 units the UTF-8 `text` takes: Windows counts a name's length in those.
size_t utf16Length(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // each character's first byte
    if (byte >= 0xF0) ++units;           // beyond the basic plane: a surrogate pair
  }
  return units;
}

constexpr size_t kMaxNameLength = 255;

}  // namespace

std::string temporarySibling(std::string_view path, std::string_view suffix) {
  const size_t slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (utf16Length(name) + utf16Length(suffix) <= kMaxNameLength) {
    return std::string(path) + std::string(suffix);
  }
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: stable across runs and builds
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shortName = "~";
  for (int shift = 60; shift >= 0; shift -= 4) shortName += kHex[(hash >> shift) & 0xF];
  return std::string(path.substr(0, slash + 1)) + shortName + std::string(suffix);
}

std::string temporaryAvoiding(std::string_view path, const FoldedNames& taken) {
  for (int n = 0;; ++n) {
    std::string temporary = temporarySibling(path, n == 0 ? ".new" : format(".new-%d", n));
    const size_t slash = temporary.find_last_of('\\');
    if (!taken.contains(lowerCase(std::string_view(temporary).substr(slash + 1)))) return temporary;
  }
}

}  // namespace qd
