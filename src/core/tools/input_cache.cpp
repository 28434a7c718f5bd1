/*
 * Remembers which blob each input became, so that an input seen before need not be encoded again.
 * The constructor loads the entries, find and remember work on them in memory, and only save
 * writes them back, so changes are lost unless it is called. The changed_ flag links these steps:
 * it is set when an entry really differs or goes, and save does nothing without it. A remembered
 * blob is checked on disk at each lookup, as the text file alone does not prove it is still there.
 */
#include "core/tools/input_cache.h"

#include <algorithm>
#include <sstream>

#include "core/base/hex.h"
#include "core/base/paths.h"
#include "core/base/sha256.h"
#include "core/storage/blte.h"
#include "platform/files.h"

namespace yd {
namespace {

const char* const header = "yarrowdune input cache 1";

// Upper-case digits fail as well, since keys are compared as text with the lower-case output of
// toHex.
bool isHex(const std::string& s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string blobPath(const std::string& dataDir, const std::string& ekey) {
  return join(dataDir, ekey.substr(0, 2), ekey.substr(2, 2), ekey);
}

std::string fileSHA256(inputFile& in, const std::function<void(uint64_t done, uint64_t total)>& told) {
  constexpr size_t piece = 1024 * 1024;
  sha256 sum;
  for (uint64_t at = 0; at < in.size();) {
    // The last piece is shorter: a file of 2.5 MiB is read as 1, 1 and 0.5 MiB. An empty file
    // skips the loop and gets the digest of no bytes.
    std::string p = in.readAt(at, size_t(std::min<uint64_t>(piece, in.size() - at)));
    if (p.empty()) break;  // shortened meanwhile: the digest then matches no entry
    sum.update(p);
    at += p.size();
    if (told) told(at, in.size());
  }
  return toHex(sum.digest());
}

bool blobIntact(const std::string& path, const std::string& ekey, int64_t size) {
  try {
    if (!fileExists(path) || isDirectory(path)) return false;
    inputFile f(path);
    // The size is compared first because it costs no reading, while checkBlte has to go through
    // the content.
    if (int64_t(f.size()) != size) return false;
    blteCheck c = checkBlte(f, 0, f.size());
    return c.problem.empty() && toHex(c.key) == ekey;
  } catch (const std::exception&) {
    return false;  // unreadable: made again
  }
}

inputCache::inputCache(const std::string& out) : path_(join(out, "input-cache.txt")) {
  std::string text;
  try {
    if (!readFileIfPresent(path_, text)) return;
  } catch (const std::exception&) {
    return;
  }
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != header) return;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string sha, ekey;
    int64_t size = -1;
    // A bad line is dropped by itself and the others still count. Requiring 32 hex digits also
    // matters to blobPath, which cuts its two folder names out of the key.
    if (fields >> sha >> ekey >> size && isHex(sha, 64) && isHex(ekey, 32) && size >= 0)
      entries_[sha] = {ekey, size};
  }
}

std::optional<cachedBlob> inputCache::find(const std::string& sha256, const std::string& dataDir) const {
  auto it = entries_.find(sha256);
  if (it == entries_.end() || !blobIntact(blobPath(dataDir, it->second.ekey), it->second.ekey, it->second.size))
    return std::nullopt;
  return it->second;
}

void inputCache::remember(const std::string& sha256, const cachedBlob& blob) {
  auto it = entries_.find(sha256);
  // Remembering the same blob again leaves changed_ alone, so a publish that made nothing new does
  // not rewrite the file.
  if (it != entries_.end() && it->second.ekey == blob.ekey && it->second.size == blob.size) return;
  entries_[sha256] = blob;
  changed_ = true;
}

void inputCache::forgetMissing(const std::string& dataDir) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Only presence is tested here; find does the full check when an entry is wanted.
    if (fileExists(blobPath(dataDir, it->second.ekey))) {
      ++it;
    } else {
      it = entries_.erase(it);
      changed_ = true;
    }
  }
}

void inputCache::save() {
  if (!changed_) return;
  std::string text = std::string(header) + "\n";
  for (auto& [sha, b] : entries_) text += sha + " " + b.ekey + " " + std::to_string(b.size) + "\n";
  writeFile(path_, text);
  changed_ = false;
}

}  // namespace yd
