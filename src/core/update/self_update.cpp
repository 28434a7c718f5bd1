#include "core/update/self_update.h"

#include "core/base/failure.h"
#include "core/base/md5.h"
#include "core/base/program_image.h"
#include "core/base/status.h"
#include "core/server/file_sink.h"
#include "core/server/tracker.h"
#include "core/update/client_writes.h"
#include "platform/files.h"
#include "platform/process.h"

namespace yd {

std::vector<std::string> launcherArgs;
void (*selfUpdateStep)(const char* step) = nullptr;

namespace {
void reached(const char* step) {
  if (selfUpdateStep) selfUpdateStep(step);
}
}  // namespace

bool selfUpdate(const Manifest& man, const std::string& ownMD5) {
  std::string exe = exePath();
  if (exe.empty()) return false;
  // The previous build may still be running from it; then this fails and a
  // later check removes it.
  removeQuietly(exe + ".old");
  std::string cur = ownMD5;
  if (cur.empty()) {
    try {
      cur = md5sum(readFile(exe));
    } catch (const failure&) {
      return false;
    }
  }
  if (man.Launcher.empty() || cur == man.LauncherMD5) return false;

  tracker t;
  t.label = "Updating the launcher";
  say(t.label + "...");
  // The new build streams into a temporary file beside the executable and is
  // checked before anything is renamed.
  fileSink sink(exe, fileMode::executable);
  const std::string corrupt = "Launcher.exe download is corrupt";
  download(man.Launcher, &t, sink, man.Signed && man.LauncherSize > 0 ? bodyLimit{man.LauncherSize, true, corrupt} : bodyLimit{});
  if (sink.md5sum() != man.LauncherMD5) throw failure(corrupt);
  if (!man.LauncherSHA256.empty() && sink.sha256sum() != man.LauncherSHA256) throw failure(corrupt);
  // A build this system cannot start would leave no launcher that runs. It is
  // what the server offers, not a broken download: the check goes on to Play,
  // and the temporary file goes with the sink.
  programImage offered = readProgramImage(sink.head()), here = runnableImage();
  if (offered != here) {
    say("Launcher.exe on the server is " + describe(offered) + ", not " + describe(here) + ": keeping this launcher");
    return false;
  }
  reached("downloaded");
  // The new build is whole on disk before the running one moves aside, so
  // that only the two renames stand between the builds.
  sink.sync();
  reached("synced");
  {
    // A close waits for both renames: the folder never keeps only ".old".
    writingClientFiles writing;
    // A running executable can be renamed but not overwritten on Windows.
    renameFile(exe, exe + ".old");
    reached("moved aside");
    try {
      sink.commit();
    } catch (const failure&) {
      try {
        renameFile(exe + ".old", exe);
      } catch (const failure&) {
      }
      throw;
    }
  }
  reached("in place");
  startProcess(exe, launcherArgs, "");
  return true;
}

}  // namespace yd
