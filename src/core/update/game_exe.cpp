/*
 * Compares the game executable's digests with the manifest's, downloads a replacement into a file
 * sink, and starts the game. A download passes its digest checks before it is committed, and only
 * the commit holds the client write gate.
 */
#include "core/update/game_exe.h"

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/base/status.h"
#include "core/server/file_sink.h"
#include "core/storage/file_md5.h"
#include "core/update/client_writes.h"
#include "platform/files.h"
#include "platform/process.h"

namespace yd {

namespace {
const char* const exeName = "Wow-64_Custom.exe";
}  // namespace

bool exeOK(const Manifest& man, const fileDigests& found) {
  // Missing, unreadable or linked (found empty): download it; the download
  // refuses a link.
  if (found.md5.empty() || found.md5 != man.ExeMD5) return false;
  return man.ExeSHA256.empty() || found.sha256 == man.ExeSHA256;
}

void downloadExe(const std::string& root, const Manifest& man, tracker& t) {
  t.label = "Downloading Wow-64_Custom.exe";
  say(t.label);
  refuseLinks(root, join(root, exeName));
  fileSink sink(join(root, exeName), fileMode::executable);
  const std::string corrupt = "Wow-64_Custom.exe download is corrupt";
  // ExeSize limits the body only when the manifest is signed and the size is above zero; otherwise
  // the default limit applies and the digests below decide.
  download(man.Exe, &t, sink, man.Signed && man.ExeSize > 0 ? bodyLimit{man.ExeSize, true, corrupt} : bodyLimit{});
  if (sink.md5sum() != man.ExeMD5) throw failure(corrupt);
  if (!man.ExeSHA256.empty() && sink.sha256sum() != man.ExeSHA256) throw failure(corrupt);
  sink.sync();  // outside the gate: a close need not wait for the disk
  // Held until the function returns, so it covers the commit; once closing has begun, this blocks
  // for good and the commit never starts.
  writingClientFiles writing;
  sink.commit();
}

void startGame(const std::string& root, const std::string& exeMD5) {
  std::string dir = absolutePath(root);
  std::string exe = join(dir, exeName);
  if (!exeMD5.empty() && fileMD5(exe) != exeMD5)
    throw failure("Wow-64_Custom.exe changed after the update check: press \xE2\x9F\xB3 to check it again.");
  startProcess(exe, {}, dir);
}

}  // namespace yd
