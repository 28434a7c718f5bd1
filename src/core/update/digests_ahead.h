#pragma once
// The digests a check compares with the manifest, read on threads of their
// own while the manifest is in flight: a 40 MiB game executable takes longer
// to read and hash than the manifest's round trip. They are those of the
// files as the check found them, as when they were read after the manifest.
#include <future>
#include <string>

namespace yd {

struct fileDigests {
  std::string md5, sha256;  // lower-case hex; empty: the file could not be read
};

class digestsAhead {
 public:
  // Starts reading Wow-64_Custom.exe in `root` (unless `game` is false) and
  // the running launcher (unless `launcher` is false or it has no path).
  digestsAhead(const std::string& root, bool game, bool launcher);
  ~digestsAhead();  // waits for the reads
  digestsAhead(const digestsAhead&) = delete;
  digestsAhead& operator=(const digestsAhead&) = delete;

  // Each waits for its own read; empty digests when it was not asked for.
  fileDigests game();
  std::string launcherMD5();

 private:
  std::future<std::string> gameMD5_, gameSHA256_, launcherMD5_;
};

}  // namespace yd
