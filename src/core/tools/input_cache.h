#pragma once
// What publish already made of each input: the SHA-256 of an input file's
// bytes and the blob it became, kept in the tree as "input-cache.txt" so that
// publishing an unchanged input again encodes nothing. An entry is used only
// while the blob file it names is there and intact; a cache that is missing
// or damaged only costs time. Format, lines ending in LF:
//   yarrowdune input cache 1
//   <input SHA-256, 64 hex digits> <encoding key, 32 hex digits> <blob size>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace yd {

class inputFile;

struct cachedBlob {
  std::string ekey;  // 32 lower-case hexadecimal characters
  int64_t size = 0;
};

class inputCache {
public:
  // Reads the cache of the tree at `out`; an unreadable one counts as empty.
  explicit inputCache(const std::string& out);

  // The blob made of an input with this SHA-256 when its file under
  // `dataDir` is there, of the size remembered and well formed under its key.
  std::optional<cachedBlob> find(const std::string& sha256, const std::string& dataDir) const;
  void remember(const std::string& sha256, const cachedBlob& blob);
  // Drops the entries whose blob file is gone.
  void forgetMissing(const std::string& dataDir);
  // Writes the cache back when it changed.
  void save();

private:
  std::string path_;
  std::map<std::string, cachedBlob> entries_;
  bool changed_ = false;
};

// The SHA-256 of a file's bytes, read in pieces, as 64 lower-case hex digits.
// `told` hears the bytes read so far and the file's size.
std::string fileSHA256(inputFile& in, const std::function<void(uint64_t done, uint64_t total)>& told = {});

// Where the tree keeps the blob with `ekey`: dataDir/xx/yy/EKEY.
std::string blobPath(const std::string& dataDir, const std::string& ekey);

// True when the file at `path` is a well-formed blob of `size` bytes whose
// key is `ekey` (hexadecimal).
bool blobIntact(const std::string& path, const std::string& ekey, int64_t size);

}  // namespace yd
