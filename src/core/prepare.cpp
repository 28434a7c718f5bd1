/*
 * Compares the client at root with the fetched manifest, downloads just what differs, sets the
 * portal and reports the outcome. A true result means a self-update ended the run before the
 * client was looked at.
 */
#include "core/prepare.h"

#include "core/build_info.h"
#include "core/build_settings.h"
#include "core/failure.h"
#include "core/game_exe.h"
#include "core/quote.h"
#include "core/manifest.h"
#include "core/portal.h"
#include "core/self_update.h"
#include "core/status.h"
#include "core/storage_patch.h"
#include "core/tracker.h"

namespace yd {

bool prepare(const std::string& root, bool test, bool selfUpdating) {
  say("Checking for updates...");
  Manifest man = fetchManifest();
  if (!test && selfUpdating && selfUpdates == "yes" && selfUpdate(man)) return true;

  buildInfo info = readBuildInfo(root);
  if (info.version != requiredVersion)
    throw failure("this client is version " + quoted(info.version) + "; the server needs " + requiredVersion);

  // A matching build key is not enough: the build's config must exist too.
  bool needBuild = info.buildKey != man.Build || !configExists(root, man.Build);
  bool needExe = !test && !exeOK(root, man);

  tracker t;
  t.start = t.now();
  // The total is summed before either download, because both report to this one tracker.
  if (needBuild)
    for (const Blob& b : man.Blobs) t.total += b.Size;
  if (needExe) t.total += man.ExeSize;

  if (needBuild) update(root, info, man, t);
  if (needExe) downloadExe(root, man, t);
  setPortal(root);
  say(man.Message.empty() ? "Ready to play" : man.Message);
  progress("", 100);
  return false;
}

}  // namespace yd
