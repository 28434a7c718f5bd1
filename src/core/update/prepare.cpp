#include "core/update/prepare.h"

#include <cstdio>

#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/base/quote.h"
#include "core/base/status.h"
#include "core/server/manifest.h"
#include "core/server/tracker.h"
#include "core/storage/build_info.h"
#include "core/storage/portal.h"
#include "core/update/client_writes.h"
#include "core/update/game_exe.h"
#include "core/update/manifest_serial.h"
#include "core/update/self_update.h"
#include "core/update/storage_patch.h"
#include "platform/files.h"

namespace yd {

bool selfUpdatesOn(const std::string& setting) { return setting == "yes"; }

std::string repairSummary(const patchCounts& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "checked %llu %s, fetched %llu (%.1f MB)", (unsigned long long)c.checked,
                c.checked == 1 ? "blob" : "blobs", (unsigned long long)c.fetched, double(c.fetchedBytes) / 1e6);
  return buf;
}

bool prepare(const std::string& root, bool test, bool selfUpdating, Manifest* accepted, bool repair) {
  say("Checking for updates...");
  // Downloads cut short by a close or a kill leave temporary files beside
  // the game's executable and the launcher's own.
  removeLeftovers(root);
  if (std::string exe = exePath(); !exe.empty()) removeLeftovers(dirName(exe));
  Manifest man = fetchManifest();
  // A signed manifest older than one this folder accepted is a replay.
  if (!manifestKey.empty()) checkSerial(root, manifestKey, man.Serial);
  if (!test && selfUpdating && selfUpdatesOn(selfUpdates) && selfUpdate(man)) return true;

  buildInfo info = readBuildInfo(root);
  if (info.version != requiredVersion)
    throw failure("this client is version " + quoted(info.version) + "; the server needs " + requiredVersion);

  // The portal line is written last; a linked WTF folder or Config.wtf
  // stops the check before anything has been written.
  refuseLinks(root, join(root, "WTF", "Config.wtf"));

  bool needBuild = repair || info.buildKey != man.Build || !configExists(root, man.Build);
  bool needExe = !test && !exeOK(root, man);

  tracker t;
  t.start = t.now();
  if (needBuild)
    for (const Blob& b : man.Blobs) t.total += b.Size;
  if (needExe) t.total += man.ExeSize;

  // The serial is recorded before the storage changes (an older build must
  // not undo them) and at the end of every run that completed, but not
  // ahead of a download that may still be refused.
  auto remember = [&] {
    if (manifestKey.empty()) return;
    writingClientFiles writing;
    rememberSerial(root, manifestKey, man.Serial);
  };
  patchCounts counts;
  if (needBuild) {
    remember();
    update(root, info, man, t, &counts);
  }
  if (needExe) downloadExe(root, man, t);
  setPortal(root);
  remember();
  say(man.Message.empty() ? "Ready to play" : man.Message);
  if (repair) say(repairSummary(counts));
  progress("", 100);
  if (accepted) *accepted = std::move(man);
  return false;
}

}  // namespace yd
