/*
 * Remembers which blob each input became and proves it again before it is used. The constructor
 * loads the entries, find tests one against the blob file on disk through blobMadeOf, and remember
 * and forgetMissing change the map in memory. Nothing reaches the disk until save is called, and
 * then only if changed_ says the entries differ from the file.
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
const char* const suffix = ".input-cache";

bool isHex(const std::string& s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The entries of a cache file; none when it is missing, unreadable or no cache.
std::map<std::string, cachedBlob> readEntries(const std::string& path, bool& present) {
  std::map<std::string, cachedBlob> entries;
  std::string text;
  present = false;
  try {
    // A file with a wrong first line still counts as present, with no entries, so the constructor
    // does not turn to migrateFrom; one that raises here counts as absent, and it does.
    present = readFileIfPresent(path, text);
  } catch (const std::exception&) {
    return entries;
  }
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != header) return entries;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string sha, ekey;
    int64_t size = -1;
    // A malformed line is dropped alone, and a repeated digest keeps its last line. The length
    // check also gives blobPath the characters it cuts its folders from.
    if (fields >> sha >> ekey >> size && isHex(sha, 64) && isHex(ekey, 32) && size >= 0)
      entries[sha] = {ekey, size, ""};
  }
  return entries;
}

}  // namespace

std::string defaultInputCache(const std::string& out, const std::string& keyFile) {
  if (!keyFile.empty()) return keyFile + suffix;
  // Without the trimming below, a tree given as "/srv/tree/" would not surely get the same cache
  // as "/srv/tree", which is "/srv/tree.input-cache".
  std::string tree = absolutePath(out);
  while (tree.size() > 1 && (tree.back() == '/' || tree.back() == pathSeparator)) tree.pop_back();
  std::string name = baseName(tree), parent = dirName(tree);
  if (name.empty() || parent.empty()) return "";
  return join(parent, name + suffix);
}

// Needs a key of at least two characters, as substr raises when it starts past the end.
std::string blobPath(const std::string& dataDir, const std::string& ekey) {
  return join(dataDir, ekey.substr(0, 2), ekey.substr(2, 2), ekey);
}

std::string fileSHA256(inputFile& in, const std::function<void(uint64_t done, uint64_t total)>& told) {
  constexpr size_t piece = 1024 * 1024;
  sha256 sum;
  for (uint64_t at = 0; at < in.size();) {
    // A file of 2.5 MiB is read as 1, 1 and 0.5 MiB. The position moves by what really came, so a
    // short read just leads to another. An empty file skips the loop, and told hears nothing.
    std::string p = in.readAt(at, size_t(std::min<uint64_t>(piece, in.size() - at)));
    if (p.empty()) break;  // shortened meanwhile: the digest then matches no entry
    sum.update(p);
    at += p.size();
    if (told) told(at, in.size());
  }
  return toHex(sum.digest());
}

std::optional<std::string> blobMadeOf(const std::string& path, const std::string& ekey, int64_t size,
                                      const std::string& inputSHA256, bool asIs) {
  try {
    if (!fileExists(path) || isDirectory(path)) return std::nullopt;
    inputFile f(path);
    if (int64_t(f.size()) != size) return std::nullopt;
    sha256 plain;
    // One pass checks the form and hashes the decoded bytes. For asIs the input was the blob
    // itself, so no plain digest is gathered and the file's own digest is compared instead. The
    // size was compared first because that costs no reading.
    blteCheck c = checkBlte(f, 0, f.size(), asIs ? nullptr : &plain);
    if (!c.problem.empty() || c.opaque || toHex(c.key) != ekey) return std::nullopt;
    std::string own = fileSHA256(f);
    // The key and the chunk MD5s can be collided: what the manifest vouches
    // for is proven by the input's SHA-256 alone.
    if ((asIs ? own : toHex(plain.digest())) != inputSHA256) return std::nullopt;
    return own;
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable: made again
  }
}

inputCache::inputCache(const std::string& path, const std::string& migrateFrom) : path_(path) {
  if (path_.empty()) return;
  bool present = false;
  entries_ = readEntries(path_, present);
  if (present || migrateFrom.empty()) return;
  entries_ = readEntries(migrateFrom, present);
  // Entries taken over are not in the new file yet; marking them as a change makes save write them
  // even if nothing else is remembered.
  changed_ = !entries_.empty();
}

std::optional<cachedBlob> inputCache::find(const std::string& sha256, bool asIs, const std::string& dataDir) const {
  auto it = entries_.find(sha256);
  if (it == entries_.end()) return std::nullopt;
  const cachedBlob& b = it->second;
  // Reads the whole blob on every call, and the digest it returns is not stored: entries in the
  // map keep an empty sha256, and only the returned copy carries it.
  std::optional<std::string> own = blobMadeOf(blobPath(dataDir, b.ekey), b.ekey, b.size, sha256, asIs);
  if (!own) return std::nullopt;
  return cachedBlob{b.ekey, b.size, *own};
}

void inputCache::remember(const std::string& sha256, const cachedBlob& blob) {
  auto it = entries_.find(sha256);
  // Remembering the same blob again is no change, so a run that made nothing new does not rewrite
  // the file.
  if (it != entries_.end() && it->second.ekey == blob.ekey && it->second.size == blob.size) return;
  entries_[sha256] = {blob.ekey, blob.size, ""};
  changed_ = true;
}

void inputCache::forgetMissing(const std::string& dataDir) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Looks only at whether the file exists; its content is left to find. erase returns the next
    // entry, hence the step forward in this branch alone.
    if (fileExists(blobPath(dataDir, it->second.ekey))) {
      ++it;
    } else {
      it = entries_.erase(it);
      changed_ = true;
    }
  }
}

void inputCache::save() {
  if (!changed_ || path_.empty()) return;
  std::string text = std::string(header) + "\n";
  for (auto& [sha, b] : entries_) text += sha + " " + b.ekey + " " + std::to_string(b.size) + "\n";
  writeFile(path_, text);
  // Reached only when writeFile did not raise, so a save that failed can be tried again.
  changed_ = false;
}

}  // namespace yd
