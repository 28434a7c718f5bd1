#include "core/base/quote.h"

namespace yd {

namespace {

const char* const hexDigits = "0123456789abcdef";

// The code point of the well-formed UTF-8 sequence at s[i] and its length;
// length 0 for a byte that starts none (overlong forms, surrogates and values
// past U+10FFFF included).
size_t decodeUTF8(std::string_view s, size_t i, char32_t& c) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  // The leading bits give the length: 110 means 2 bytes, 1110 means 3, 11110 means 4. A
  // continuation byte (10) starts nothing and gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k < n; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    c = (c << 6) | (t & 0x3F);
  }
  // The smallest code point that needs each length, indexed by `n`. The bytes C0 80 decode to 0,
  // below 0x80, and so are refused as overlong.
  static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

// Writes exactly `digits` digits, highest first, with zeros in front: 0xAD with 4 digits gives
// 00ad.
void appendHex(std::string& out, char32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hexDigits[(v >> shift) & 15];
}

// The escapes of quoted(); `quoting` also escapes the quote and the backslash.
std::string escaped(std::string_view s, bool quoting) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    size_t n = decodeUTF8(s, i, c);
    if (n == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      // Only one byte is consumed, so a valid character right after a bad byte is still
      // recognised.
      ++i;
      continue;
    }
    switch (c) {
      case '"': out += quoting ? "\\\"" : "\""; break;
      case '\\': out += quoting ? "\\\\" : "\\"; break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(c)) {
          // Copies the original bytes, so printable text comes out unchanged.
          out.append(s.substr(i, n));
        } else if (c < 0x80) {
          out += "\\x";
          appendHex(out, c, 2);
        } else if (c < 0x10000) {
          out += "\\u";
          appendHex(out, c, 4);
        } else {
          out += "\\U";
          appendHex(out, c, 8);
        }
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string quoted(std::string_view s) {
  // Appended, not "\"" + ...: GCC 12 takes that for an overlapping copy (-Wrestrict).
  std::string out = "\"";
  out += escaped(s, true);
  out += '"';
  return out;
}

std::string printable(std::string_view s) { return escaped(s, false); }

}  // namespace yd
