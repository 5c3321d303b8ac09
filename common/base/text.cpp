/*
 * Trims, scans and formats UTF-8 text. The trimming and the control character scan share one
 * strict decoder, which reports a length of at least one byte even for malformed input, so their
 * forward loops cannot stall. The formatter makes a single pass from left to right over its
 * pattern.
 */
#include "common/base/text.h"

namespace qd {
namespace {

bool isSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point that starts at text[i]; `length` receives its byte count.
// Only well-formed UTF-8 decodes: an overlong form, a surrogate, a value above U+10FFFF or a
// stray byte is one byte of U+FFFD, which is not white space.
char32_t decodeAt(std::string_view text, size_t i, size_t& length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  length = 1;
  if (lead < 0x80) return lead;
  // Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and everything from 0xF5 up cannot start a
  // well-formed sequence, so they get a count of 0.
  const size_t count = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (count == 0 || i + count > text.size()) return 0xFFFD;
  // The mask keeps the lead byte's payload bits. For E2 82 AC it is 0x0F, and c goes from 0x2 to
  // 0x82 to 0x20AC.
  char32_t c = lead & (0x7F >> count);
  for (size_t k = 1; k < count; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[count] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  length = count;
  return c;
}

// Start of the code point that ends at text[end - 1].
size_t startOfLast(std::string_view text, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 0;
    if (!isSpace(decodeAt(text, begin, length))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t start = startOfLast(text, end);
    size_t length = 0;
    // The character must reach exactly to `end`. In C2 A0 80 the step back lands on C2, which
    // decodes as a two-byte space, but the stray 80 after it is not white space, so trimming
    // stops.
    if (!isSpace(decodeAt(text, start, length)) || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool hasControlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    const char32_t c = decodeAt(text, i, length);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    i += length;
  }
  return false;
}

std::string megabytesRoundedUp(std::uint64_t bytes) {
  // The remainder is tested apart, so nothing is added to `bytes` that could overflow: 0 gives 0,
  // 1 and 1048576 give 1, 1048577 gives 2.
  return std::to_string((bytes >> 20) + ((bytes & 0xFFFFF) != 0));
}

std::string formatWith(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char verb = format[i + 1];
    if (verb == '%') {
      out += '%';
      ++i;
    } else if ((verb == 's' || verb == 'd') && next != args.end()) {
      // The argument's text is not scanned again, so a percent sign inside it stays literal.
      out += *next++;
      ++i;
    } else {
      out += '%';
    }
  }
  return out;
}

}  // namespace qd
