/*
 * Checks the game executable against the manifest's MD5, replaces it with a fresh download and
 * starts it; the new file is hashed as it streams in and is committed only after its sum matches.
 */
#include "core/game_exe.h"

#include "core/client_writes.h"
#include "core/failure.h"
#include "core/file_sink.h"
#include "core/hex.h"
#include "core/paths.h"
#include "core/status.h"
#include "platform/files.h"
#include "platform/process.h"

namespace yd {

namespace {
const char* const exeName = "Wow-64_Custom.exe";

// Hashes a file in pieces; false when it cannot be read.
bool fileMD5(const std::string& path, std::string& out) {
  try {
    inputFile f(path);
    md5 digest;
    for (uint64_t at = 0; at < f.size();) {
      std::string piece = f.readAt(at, 1 << 20);
      // An empty read ends the loop early, since the offset would otherwise never advance.
      if (piece.empty()) break;
      digest.update(piece);
      at += piece.size();
    }
    out = toHex(digest.digest());
    return true;
  } catch (const failure&) {
    return false;
  }
}
}  // namespace

bool exeOK(const std::string& root, const Manifest& man) {
  std::string sum;
  return fileMD5(join(root, exeName), sum) && sum == man.ExeMD5;
}

void downloadExe(const std::string& root, const Manifest& man, tracker& t) {
  t.label = "Downloading Wow-64_Custom.exe";
  say(t.label);
  fileSink sink(join(root, exeName), fileMode::executable);
  download(man.Exe, &t, sink);
  if (sink.md5sum() != man.ExeMD5) throw failure("Wow-64_Custom.exe download is corrupt");
  // Made after the check, so it spans the commit but not the long download.
  writingClientFiles writing;
  sink.commit();
}

void startGame(const std::string& root) {
  std::string dir = absolutePath(root);
  startProcess(join(dir, exeName), {}, dir);
}

}  // namespace yd
