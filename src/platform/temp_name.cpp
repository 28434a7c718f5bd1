// Names of temporary files, the same on every platform.
#include <atomic>

#include "platform/files.h"

namespace yd {

namespace {
// Atomic, so concurrent calls in one process draw different numbers.
std::atomic<unsigned> tempCounter{0};
}  // namespace

std::string tempFileName(const std::string& target, unsigned long process) {
  return target + "." + std::to_string(process) + "-" + std::to_string(tempCounter++) + ".partial";
}

// Accepts digits, a dash and digits before the suffix: "a.dat.812-0.partial" passes, "a.partial"
// does not.
bool isTempFileName(const std::string& name) {
  static const std::string suffix = ".partial";
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  size_t end = name.size() - suffix.size();
  // Searching from end - 1 skips the suffix's own dot; the size check keeps end above zero.
  size_t dot = name.rfind('.', end - 1);
  if (dot == std::string::npos) return false;
  std::string tag = name.substr(dot + 1, end - dot - 1);
  size_t dash = tag.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == tag.size()) return false;
  // Only the first dash is exempt, so a second one fails.
  for (size_t i = 0; i < tag.size(); ++i)
    if (i != dash && (tag[i] < '0' || tag[i] > '9')) return false;
  return true;
}

}  // namespace yd
