#include "app/wiring.h"

#include "core/embedded.h"
#include "core/failure.h"
#include "platform/alert.h"
#include "platform/chrome.h"
#include "platform/files.h"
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
  d.alert = alert;
  d.cacheDir = cacheDir;
  d.html = uiHTML;
  d.logo = logoJPG;

  // Until the status hooks, the patch server client, the update, the backup
  // and the game start are linked in, these stand in for them. Wiring, once
  // they are: say = s, progress = p (core/status.h); get(path, nullptr, body)
  // (core/patch_server.h); prepare (core/prepare.h); restore (core/backup.h);
  // startGame (core/game_exe.h).
  d.setStatusHooks = [](sayHook, progressHook) {};
  d.get = [](const std::string&, std::string&) { return std::string("no patch server client in this build"); };
  d.prepare = [](const std::string&, bool) -> bool { throw failure("This build has no updater."); };
  d.restore = [](const std::string&) { throw failure("This build cannot restore the client."); };
  d.startGame = [](const std::string&) { throw failure("This build cannot start the game."); };
  return d;
}

}  // namespace yd
