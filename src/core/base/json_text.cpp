/*
 * Writes JSON values as compact text and compares names without regard to ASCII case. jsonText
 * walks the value and puts down the brackets, commas and colons; jsonString writes both string
 * values and member names, so the same escapes hold for each, and appendScalar covers the other
 * plain values.
 */
#include "core/base/json_text.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

namespace yd {

namespace {
void appendU(std::string& out, unsigned c) {
  static const char* hex = "0123456789abcdef";
  out += "\\u00";
  out += hex[c >> 4];
  out += hex[c & 15];
}
}  // namespace

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          appendU(out, c);
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          // U+2028 and U+2029 end a line inside older script engines' strings.
          out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Steps over two of the three bytes; the loop's own ++i takes the third.
          i += 2;
        } else {
          // Bytes of other multi-byte UTF-8 characters pass through one at a time, unchanged.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {
void appendNumber(std::string& out, double d) {
  // JSON has no notation for infinities or NaN.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a format argument to_chars picks the shortest text that reads back the same: 3.0
  // becomes 3 and 100000 becomes 1e+05. That is at most 24 characters for a double, so the buffer
  // cannot run out.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
}

void appendScalar(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: appendNumber(out, v.get<double>()); break;
    case nlohmann::json::value_t::string: out += jsonString(v.get_ref<const std::string&>()); break;
    default: out += "null"; break;
  }
}
}  // namespace

std::string jsonText(const nlohmann::json& v) {
  // An explicit stack instead of recursion: a value of any depth is written
  // without growing the thread's stack.
  struct level {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  // The containers begun but not yet closed, innermost last. The entries point into `v` and copy
  // nothing, so `v` must not change during the walk.
  std::vector<level> open;
  std::string out;
  auto write = [&](const nlohmann::json& e) {
    if (e.is_array() || e.is_object()) {
      out += e.is_array() ? '[' : '{';
      open.push_back({&e, e.cbegin()});
    } else {
      appendScalar(out, e);
    }
  };
  write(v);
  while (!open.empty()) {
    level& l = open.back();
    // An empty container ends here on its first visit and gives [] or {}.
    if (l.next == l.container->cend()) {
      out += l.container->is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    // A comma goes before each element except the first, so none trails at the end.
    if (l.next != l.container->cbegin()) out += ',';
    // nlohmann's default object is a std::map, so members come in key order.
    if (l.container->is_object()) {
      out += jsonString(l.next.key());
      out += ':';
    }
    // The iterator moves on before the element is written, so that once a nested container closes,
    // its parent resumes at the next element. For [[1],2] the outer level already points at 2
    // while [1] is being written.
    const nlohmann::json& e = *l.next++;
    write(e);  // may grow `open`: `l` is not used after this
  }
  return out;
}

// Only A to Z are folded; bytes outside ASCII must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace yd
