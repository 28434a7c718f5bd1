#pragma once
// What publish already made of each input: the SHA-256 of an input file's
// bytes and the blob it became, so that publishing an unchanged input again
// encodes nothing. The cache is the operator's, kept outside the tree the web
// server serves (defaultInputCache), and only a hint: an entry is used only
// when the blob it names, in the tree published into, is well formed under
// its key and decodes to exactly the input's bytes (blobMadeOf). A cache that
// is missing, damaged or planted only costs time. Format, lines ending in LF:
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
  std::string sha256;  // of the blob's own bytes, for the manifest; known once checked
};

// Where the cache file lives unless the operator names a folder: beside the
// signing key ("<keyfile>.input-cache"), or for an unsigned tree beside the
// tree ("<tree>.input-cache" in its parent folder); "" when the tree has no
// parent to hold it.
std::string defaultInputCache(const std::string& out, const std::string& keyFile);

// The name of the cache inside a folder the operator names (--cache DIR), and
// inside trees published before it moved out of them.
inline constexpr const char* inputCacheName = "input-cache.txt";

class inputCache {
public:
  // Reads the cache at `path` ("": one kept in memory alone); an unreadable
  // one counts as empty. When `path` does not exist yet, the entries of
  // `migrateFrom` are taken instead, as hints like any other.
  explicit inputCache(const std::string& path, const std::string& migrateFrom = "");

  // The blob made of an input with this SHA-256 (`asIs`: the input is a BLTE
  // blob served as it is), once blobMadeOf vouches for its file under `dataDir`.
  std::optional<cachedBlob> find(const std::string& sha256, bool asIs, const std::string& dataDir) const;
  void remember(const std::string& sha256, const cachedBlob& blob);
  // Drops the entries whose blob file is gone.
  void forgetMissing(const std::string& dataDir);
  // Writes the cache back when it changed. Raises the platform's text.
  void save();
  const std::string& path() const { return path_; }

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

// The SHA-256 of the blob file at `path` when it is a well-formed blob of
// `size` bytes whose key is `ekey` and which was made of the input with
// `inputSHA256`: its plain bytes have that digest or, `asIs`, its own bytes.
// Anything else (missing, damaged, another input's) gives nothing.
std::optional<std::string> blobMadeOf(const std::string& path, const std::string& ekey, int64_t size,
                                      const std::string& inputSHA256, bool asIs);

}  // namespace yd
