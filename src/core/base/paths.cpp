/*
 * Joins and splits paths purely as text, without asking the file system. A slash separates
 * everywhere, a backslash only where it is the platform's own separator.
 */
#include "core/base/paths.h"

namespace yd {
namespace {
bool isSeparator(char c) { return c == '/' || (pathSeparator == '\\' && c == '\\'); }
}  // namespace

std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  // An empty left side gets no separator, or a relative path would turn into one from the root.
  if (!out.empty() && !isSeparator(out.back())) out += pathSeparator;
  out += b;
  return out;
}

// Trailing separators are skipped first, so "a/b/" gives "b"; "/" alone gives "".
std::string baseName(std::string_view path) {
  size_t end = path.size();
  while (end > 1 && isSeparator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return std::string(path.substr(start, end - start));
}

std::string dirName(std::string_view path) {
  // For "a//b" the first loop stops after the separators and the second drops them, leaving "a";
  // it stops at one character, so "/x" keeps "/".
  size_t end = path.size();
  while (end > 0 && !isSeparator(path[end - 1])) --end;
  while (end > 1 && isSeparator(path[end - 1])) --end;
  // "D:" alone names the current folder of drive D; the drive's root is "D:\".
  if (pathSeparator == '\\' && end == 2 && path[1] == ':' && path.size() > 2 && isSeparator(path[2])) ++end;
  return std::string(path.substr(0, end));
}

}  // namespace yd
