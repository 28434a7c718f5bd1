#include "app/wiring.h"

#include "core/base/embedded.h"
#include "core/base/build_settings.h"
#include "core/server/launcher_log.h"
#include "core/base/status.h"
#include "core/server/advice.h"
#include "core/server/manifest.h"
#include "core/server/patch_server.h"
#include "core/update/restore_original.h"
#include "core/update/game_exe.h"
#include "core/update/last_check.h"
#include "core/update/prepare.h"
#include "core/update/preload_announced.h"
#include "core/storage/build_info.h"
#include "core/base/utc_text.h"
#include "platform/alert.h"
#include "platform/chrome.h"
#include "platform/files.h"
#include "platform/folder_picker.h"
#include "platform/folder_lock.h"
#include "platform/taskbar.h"
#include "platform/webview.h"

namespace yd {

launcherDeps launcherWiring() {
  launcherDeps d;
  d.createWebview = createWebview;
  d.borderless = borderless;
  d.setIcon = setIcon;
  d.dragWindow = dragWindow;
  d.minimizeWindow = minimizeWindow;
  d.openURL = openURL;
  d.openFolder = openFolder;
  d.openLog = openLog;
  d.alert = alert;
  d.cacheDir = cacheDir;
  d.pickFolder = pickFolder;
  d.showTaskbar = showTaskbarProgress;
  d.flashWindow = flashUnlessInFront;
  d.noWebview = whyNoWebview();
  d.html = uiHTML;
  d.logo = logoJPG;

  d.setStatusHooks = [](sayHook s, progressHook p) {
    say = std::move(s);
    progress = std::move(p);
  };
  d.setSpeedHook = [](sayHook s) { downloadSpeed = std::move(s); };
  d.setPauseHooks = [](std::function<void(bool)> downloading, std::function<bool()> paused) {
    blobsDownloading = std::move(downloading);
    downloadsPaused = std::move(paused);
  };
  d.advice = [](const std::string& message) { return adviceFor(message, hostOf(server)); };
  d.get = [](const std::string& path, std::string& body) { return get(path, nullptr, body); };
  // An update or a restore holds the folder's lock, so another launcher or
  // console tool on the same folder waits its turn instead of interleaving.
  auto check = [](bool repair) {
    return [repair](const std::string& root, bool test, std::string& exeMD5) {
      folderLock lock(root);
      Manifest accepted;
      bool replaced = prepare(root, test, true, &accepted, repair);
      exeMD5 = test ? "" : accepted.ExeMD5;  // test mode neither checks nor fetches the executable
      return replaced;
    };
  };
  d.prepare = check(false);
  d.repair = check(true);
  d.offlineExe = checkedOffline;
  d.preload = [](const std::string& root, const std::function<bool()>& stop,
                 const std::function<void(const std::string&, const std::string&)>& announce) {
    folderLock lock(root);
    return preloadAnnounced(
        root, readBuildInfo(root).buildKey, fetchControl{stop, downloadsPaused, serverSpeaksHttp2()},
        [&](const announcedBuild& a) {
          announce(a.name, a.releaseAt > 0 ? "ready for release on " + utcDayText(a.releaseAt) : "ready for release");
        },
        [](int64_t at) { return at > 0 ? "ready for release on " + utcDayText(at) : std::string("ready for release"); });
  };
  d.restore = [](const std::string& root) {
    folderLock lock(root);
    restoreOriginal(root);
  };
  d.startGame = startGame;
  return d;
}

}  // namespace yd
