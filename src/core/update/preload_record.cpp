/*
 * Stores the locations of pre-loaded blobs as text and recognises the names of their staging
 * files. Reading is all or nothing: one bad line, a wrong header or a failed read yields no
 * record, so a caller does not work from half of one. The reader accepts only lower-case hex in
 * fixed widths, and what the writer puts out has to keep to that.
 */
#include "core/update/preload_record.h"

#include <sstream>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/paths.h"
#include "platform/files.h"

namespace yd {
namespace {

const char* const firstLine = "yarrowdune preload 1";
constexpr size_t valueSize = 9;
// A record of some thousand blobs is a few hundred KiB; this bounds a file planted in its place.
constexpr uint64_t recordLimit = 64 << 20;

bool isHex(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::set<uint32_t> preloadRecord::archives() const {
  std::set<uint32_t> out;
  for (const auto& [key, value] : entries) out.insert(uint32_t(loadBE40(value, 0) >> 30));
  return out;
}

std::optional<preloadRecord> readPreloadRecord(const std::string& data) {
  std::string text;
  try {
    if (!readFileIfPresent(join(data, preloadRecordName), text) || text.size() > recordLimit) return std::nullopt;
  } catch (const failure&) {
    return std::nullopt;
  }
  std::istringstream in(text);
  std::string line, word;
  if (!std::getline(in, line) || line != firstLine) return std::nullopt;
  preloadRecord r;
  // The prefix test runs before substr(6), which would throw on a line shorter than six
  // characters.
  if (!std::getline(in, line) || line.compare(0, 6, "build ") != 0 || !isHex(line.substr(6), 32)) return std::nullopt;
  r.build = line.substr(6);
  while (std::getline(in, line)) {
    // A full line is 32 + 1 + 18 = 51 characters, checked before line[32] is read. A repeated key
    // keeps its last value.
    if (line.size() != 32 + 1 + 2 * valueSize || line[32] != ' ') return std::nullopt;
    std::string key = line.substr(0, 32), value = line.substr(33);
    if (!isHex(key, 32) || !isHex(value, 2 * valueSize)) return std::nullopt;
    r.entries[fromHex(key)] = fromHex(value);
  }
  return r;
}

void writePreloadRecord(const std::string& data, const preloadRecord& r) {
  std::string text = std::string(firstLine) + "\nbuild " + r.build + "\n";
  for (const auto& [key, value] : r.entries) text += toHex(key) + " " + toHex(value) + "\n";
  writeFile(join(data, preloadRecordName), text);
}

void dropPreloadRecord(const std::string& data) noexcept {
  try {
    removeQuietly(join(data, preloadRecordName));
  } catch (...) {
  }
}

std::optional<uint32_t> preloadStagingNumber(const std::string& name) {
  // data.<digits>.<8 hex>.preload
  const std::string tail = ".preload";
  // The shortest match has 23 characters, so the length subtractions cannot wrap. For
  // data.012.0a1b2c3d.preload, mid is 012.0a1b2c3d, dot is 3 and the result is 12. At most four
  // digits reach stoul, so the number fits.
  if (name.size() < 5 + 1 + 1 + 8 + tail.size() || name.compare(0, 5, "data.") != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return std::nullopt;
  std::string mid = name.substr(5, name.size() - 5 - tail.size());
  size_t dot = mid.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 4 || mid.size() - dot - 1 != 8 ||
      !isHex(mid.substr(dot + 1), 8))
    return std::nullopt;
  for (size_t i = 0; i < dot; ++i)
    if (mid[i] < '0' || mid[i] > '9') return std::nullopt;
  return uint32_t(std::stoul(mid.substr(0, dot)));
}

}  // namespace yd
