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
#include "core/update/client_leftovers.h"
#include "core/update/client_writes.h"
#include "core/update/digests_ahead.h"
#include "core/update/game_exe.h"
#include "core/update/last_check.h"
#include "core/update/manifest_serial.h"
#include "core/update/manifest_trust.h"
#include "core/update/self_update.h"
#include "core/update/storage_patch.h"
#include "platform/files.h"
#include "platform/process.h"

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
  // Downloads and writes cut short by a close or a kill leave temporary
  // files beside the client's files and the launcher's own.
  removeClientLeftovers(root);
  if (std::string exe = exePath(); !exe.empty()) removeLeftovers(dirName(exe));
  bool replacing = !test && selfUpdating && selfUpdatesOn(selfUpdates) && selfUpdateSupported();
  digestsAhead found(root, !test, replacing);
  trustedManifest trusted = fetchTrustedManifest(root);
  Manifest& man = trusted.man;
  if (replacing && selfUpdate(man, found.launcherMD5())) return true;

  buildInfo info = readBuildInfo(root);
  if (info.version != requiredVersion)
    throw failure("this client is version " + quoted(info.version) + "; the server needs " + requiredVersion);

  bool needBuild = repair || info.buildKey != man.Build || !configExists(root, man.Build);
  bool needExe = !test && !exeOK(man, found.game());

  tracker t;
  t.start = t.now();
  if (needBuild)
    for (const Blob& b : man.Blobs) t.total += b.Size;
  if (needExe) t.total += man.ExeSize;

  // The serial is recorded before the storage changes (an older build must
  // not undo them) and at the end of every run that completed, but not
  // ahead of a download that may still be refused.
  auto remember = [&] {
    if (trusted.key.empty()) return;
    writingClientFiles writing;
    rememberTrusted(root, trusted);
  };
  patchCounts counts;
  if (needBuild) {
    remember();
    update(root, info, man, t, &counts);
  }
  if (needExe) downloadExe(root, man, t);
  setPortal(root);
  remember();
  {
    writingClientFiles writing;
    // Test mode never compared the executable with the manifest.
    // Outside test mode the executable has the manifest's MD5: the run found
    // it so or downloaded it so.
    rememberCheck(root, man.Build, test ? "" : man.ExeMD5, true);
  }
  say(man.Message.empty() ? "Ready to play" : man.Message);
  if (repair) say(repairSummary(counts));
  progress("", 100);
  if (accepted) *accepted = std::move(man);
  return false;
}

}  // namespace yd
