#pragma once
// Building a Windows command line from separate arguments. A child splits its
// command line again (the C runtime, CommandLineToArgvW): an argument comes
// back whole when it is quoted if it is empty or holds white space or a
// quote, a quote inside is escaped with a backslash, and the backslashes
// before a quote (or before the closing quote) are doubled; other
// backslashes stand for themselves.
#include <string>
#include <string_view>
#include <vector>

namespace yd {

inline std::string quoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// The program name is split by simpler rules (up to the next quote, no
// escapes), so it is always quoted as is; a file path holds no quote.
inline std::string commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string out;
  out += '"';
  out += program;
  out += '"';
  for (const std::string& a : args) {
    out += ' ';
    out += quoteArgument(a);
  }
  return out;
}

}  // namespace yd
