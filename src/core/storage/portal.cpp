#include "core/storage/portal.h"

#include <vector>

#include "core/base/build_settings.h"
#include "core/base/paths.h"
#include "platform/files.h"

namespace yd {

namespace {

// Length of the UTF-8 white-space character at s[i], or 0. The set is
// Unicode's White_Space property.
size_t spaceAt(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;                                                  // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;   // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;   // U+3000
  return 0;
}

// Trailing white space ends at a UTF-8 character boundary; walk back one
// character at a time and test it.
std::string trimSpace(const std::string& s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = spaceAt(s, b);
    if (!n) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (spaceAt(s, start) != e - start) break;
    e = start;
  }
  return s.substr(b, e - b);
}

bool isPortalLine(const std::string& trimmed) {
  static const std::string prefix = "set portal ";
  if (trimmed.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = trimmed[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool portalText(const std::string& content, const std::string& want, std::string& out) {
  // CR LF and lone LF end a line; a lone CR stays inside its line.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    if (content[i] == '\n') {
      lines.emplace_back();
      continue;
    }
    lines.back() += content[i];
  }
  bool found = false, changed = false;
  for (std::string& line : lines) {
    std::string t = trimSpace(line);
    if (!isPortalLine(t)) continue;
    found = true;
    if (t != want) {
      line = want;
      changed = true;
    }
  }
  if (!found) {
    if (lines.back().empty()) lines.insert(lines.end() - 1, want);
    else lines.push_back(want);
  } else if (!changed) {
    return false;
  }
  out.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return true;
}

void setPortal(const std::string& root) {
  try {
    std::string dir = join(root, "WTF");
    std::string path = join(dir, "Config.wtf");
    refuseLinks(root, path);
    std::string content;
    readFileIfPresent(path, content);
    std::string text;
    if (!portalText(content, "SET portal \"" + portal + "\"", text)) return;
    makeDirs(dir);
    writeFile(path, text, fileMode::data);
  } catch (...) {
    // The portal line never stops an update: the game still starts, and the
    // next check tries again.
  }
}

}  // namespace yd
