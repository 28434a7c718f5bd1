#pragma once
// The launcher's shell: the window, the page bridge, the page commands and
// the workers. Everything it needs from the platform, the server, the update
// and the client comes in through `launcherDeps`, so that main wires the real
// pieces and tests put stubs in their place.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/update/client_writes.h"
#include "core/update/startup.h"
#include "platform/taskbar.h"
#include "platform/webview.h"

namespace yd {

using sayHook = std::function<void(const std::string& text)>;
using progressHook = std::function<void(const std::string& text, double pct)>;

struct launcherDeps {
  // The window and the system around it.
  std::function<std::unique_ptr<webview>(const webviewOptions&)> createWebview;
  std::function<void(void*window)> borderless, setIcon, dragWindow, minimizeWindow;
  std::function<void(const std::string& url)> openURL;
  // Shows a folder in the platform's file manager ("Open log folder").
  std::function<void(const std::string& folder)> openFolder;
  // Starts the log for support (openLog's contract); empty: no log.
  std::function<void(const std::string& path, std::function<void(const std::string& why)> report)> openLog;
  std::function<void(const std::string& text)> alert;
  std::function<std::string()> cacheDir;
  // The platform's folder picker (pickFolder); unset: none, every pick is cancelled.
  std::function<std::string(void* window, const std::string& start)> pickFolder;
  // The window's taskbar button (showTaskbarProgress, flashUnlessInFront);
  // unset: nothing is shown.
  std::function<void(void* window, taskbarState state, double pct)> showTaskbar;
  std::function<void(void* window)> flashWindow;
  // What run() says, and opens, when no web view can be made (whyNoWebview).
  noWebviewHelp noWebview;

  // Points the process-wide status hooks at the page; called once, before
  // any worker starts.
  std::function<void(sayHook say, progressHook progress)> setStatusHooks;
  // Points the download speed hook at the page, likewise.
  std::function<void(sayHook speed)> setSpeedHook;
  // Points the downloads' pause hooks at the page, likewise: `downloading`
  // hears when blobs begin and end downloading, `paused` is asked whether
  // the player paused them.
  std::function<void(std::function<void(bool)> downloading, std::function<bool()> paused)> setPauseHooks;

  // The update check: true when the launcher started its replacement and
  // must end now. Raises a failure with the text for the page. Leaves in
  // `exeMD5` the game executable's MD5 that it accepted ("" when it checked
  // none, in test mode).
  std::function<bool(const std::string& root, bool test, std::string& exeMD5)> prepare;
  // The same check that also reads every blob of the build in the client's
  // storage and fetches what is missing or damaged.
  std::function<bool(const std::string& root, bool test, std::string& exeMD5)> repair;
  // After a check failed because the server could not be reached: the game
  // executable's MD5 when the folder is still as the last completed check
  // left it, so that the game may start without the server; "" otherwise.
  std::function<std::string(const std::string& root)> offlineExe;
  // The line in plain words that the page shows beside a failure's text, or
  // "" (also when unset): what went wrong and what the player can do.
  std::function<std::string(const std::string& message)> advice;
  // Once a check left the folder on the current build: pre-loads the build
  // the realm announced, if any. `announce` is told its name and when it is
  // released ("ready for release on 12 March") before the first blob; it
  // ends early once `stop` says so. Returns the line to leave ("" when
  // nothing is announced); raises a failure.
  std::function<std::string(const std::string& root, const std::function<bool()>& stop,
                            const std::function<void(const std::string& name, const std::string& release)>& announce)>
      preload;
  // One fetch from the patch server: the error text, "" on success.
  std::function<std::string(const std::string& path, std::string& body)> get;
  // Puts the backed-up client files back; raises a failure.
  std::function<void(const std::string& root)> restore;
  // Starts the game executable once its MD5 is still `exeMD5` (unless that
  // is ""); raises a failure.
  std::function<void(const std::string& root, const std::string& exeMD5)> startGame;

  // The page before the logo is filled in, and the logo's JPEG bytes.
  std::string_view html;
  std::string_view logo;

  // Starts a background task that nobody waits for.
  std::function<void(std::function<void()> task)> startWorker;
  // The body of the refresh ticker worker; runs for the life of the process.
  std::function<void(const std::function<void()>& refresh)> ticker;
  std::chrono::milliseconds playWait{2000};
  // Closing waits for client writes held through this gate.
  writeGate* clientWrites = &clientFileWrites();

  launcherDeps();
};

// The window start-up and message loop; returns the exit code (0) once the
// window has closed and no client file is being written.
int run(const startup& s, const launcherDeps& deps);

// The "restore" command line: the outcome in a message box; exit code 1
// after a failure, else 0.
int restoreCommand(const std::string& root, const launcherDeps& deps);

// The page's background colour (0xRRGGBB), from its "--bg" property;
// white when it names none.
uint32_t pageBackground(std::string_view html);

// The page with every "LOGO_DATA_URI" replaced by the logo's data URI.
std::string pageHtml(std::string_view html, std::string_view logoJPG);

}  // namespace yd
