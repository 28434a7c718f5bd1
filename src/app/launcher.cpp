/*
 * Runs the launcher's window from creation to shutdown, or the restore command, which needs no
 * window. run() ties the host, channel and shell together, points the program's status, speed and
 * pause hooks at the shell, loads the page, starts the workers and then blocks in the message
 * loop. Workers share ownership of the shell and may outlive the window, so shutdown follows a
 * fixed order: detach the channel, destroy the host, wait for client writes, close the log.
 */
#include "app/launcher.h"

#include <exception>
#include <thread>

#include "app/bridge.h"
#include "app/shell.h"
#include "app/ticker.h"
#include "core/base/base64.h"
#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/server/launcher_log.h"
#include "core/base/paths.h"
#include "core/server/byte_budget.h"
#include "core/server/channel.h"

namespace yd {

// The defaults let run() call these hooks without testing them. Worker threads are detached and
// nothing joins them, so the end of run() relies on the channel and clientWrites instead.
launcherDeps::launcherDeps()
    : setSpeedHook([](sayHook) {}),
      setPauseHooks([](std::function<void(bool)>, std::function<bool()>) {}),
      startWorker([](std::function<void()> task) { std::thread(std::move(task)).detach(); }),
      ticker([](const std::function<void()>& refresh) {
        runTicker(std::chrono::seconds(30), refresh, realTickerClock());
      }) {}

// Replaces each marker in the page with the logo as a data URI. Only the remaining input is
// searched, never the inserted text, and a page without the marker comes back unchanged.
std::string pageHtml(std::string_view html, std::string_view logoJPG) {
  const std::string_view marker = "LOGO_DATA_URI";
  const std::string uri = "data:image/jpeg;base64," + base64(logoJPG);
  std::string out;
  for (;;) {
    size_t at = html.find(marker);
    // When no marker is left, at is npos and this appends the whole rest, so it must come before
    // the return.
    out += html.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += uri;
    html.remove_prefix(at + marker.size());
  }
}

// Reads the first --bg: value as 0xRRGGBB. White is the answer when the property is missing or is
// not # followed by six hex digits; a short form such as #fff; fails at the semicolon.
uint32_t pageBackground(std::string_view html) {
  const std::string_view property = "--bg:";
  size_t at = html.find(property);
  if (at == std::string_view::npos) return 0xFFFFFF;
  at = html.find_first_not_of(" \t", at + property.size());
  if (at == std::string_view::npos || html[at] != '#' || at + 7 > html.size()) return 0xFFFFFF;
  uint32_t c = 0;
  for (char h : html.substr(at + 1, 6)) {
    int v = h >= '0' && h <= '9'   ? h - '0'
            : h >= 'a' && h <= 'f' ? h - 'a' + 10
            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                   : -1;
    if (v < 0) return 0xFFFFFF;
    // Each digit shifts the earlier ones up four bits: #1a2b3c goes 0x1, 0x1a, 0x1a2 and ends as
    // 0x1a2b3c.
    c = c << 4 | uint32_t(v);
  }
  return c;
}

int restoreCommand(const std::string& root, const launcherDeps& deps) {
  try {
    deps.restore(root);
  } catch (const std::exception& e) {
    deps.alert(messageOf(e));
    return 1;
  }
  deps.alert("Original client restored. Start Wow-64_Patched.exe as before.");
  return 0;
}

int run(const startup& s, const launcherDeps& deps) {
  webviewOptions options;
  options.userDataFolder = join(deps.cacheDir(), "YarrowduneLauncher");
  options.openExternal = deps.openURL;
  options.background = pageBackground(deps.html);
  std::unique_ptr<webview> host = deps.createWebview(options);
  // Without a web view the user gets a message and, if one is set, a page to open; the exit code
  // is still 0.
  if (!host) {
    deps.alert(deps.noWebview.text);
    if (!deps.noWebview.url.empty()) deps.openURL(deps.noWebview.url);
    return 0;
  }
  void* window = host->nativeHandle();
  deps.borderless(window);
  deps.setIcon(window);

  auto channel = std::make_shared<windowChannel>(host.get());
  auto sh = std::make_shared<shell>(deps, s, pageEval(channel));
  // The hooks hold their own share of the shell, so a worker can still report after the window has
  // closed.
  deps.setStatusHooks([sh](const std::string& text) { sh->say(text); },
                      [sh](const std::string& text, double pct) { sh->progress(text, pct); });
  deps.setSpeedHook([sh](const std::string& text) { sh->eval("setSpeed", text); });
  deps.setPauseHooks(
      [sh](bool downloading) {
        // A pause holds one download: the next begins unpaused.
        if (!downloading) {
          sh->paused = false;
          sh->taskbar.paused(false);
        }
        sh->eval("setPausable", downloading);
      },
      [sh] { return sh->paused.load(); });
  // The saved limit applies from the first download; one the file spoils
  // (edited by hand) is no limit, and the dialog shows it for correcting.
  try {
    // A text that parseRate rejects throws before setRate is reached, leaving the budget as it
    // was.
    downloadBudget.setRate(parseRate(s.downloadLimit));
  } catch (const failure&) {
  }
  // Likewise a channel name the file spoils: the realm's current build, and
  // the dialog shows the name for correcting.
  const bool channelUsable = channelProblem(s.channel).empty();
  setUpdateChannel(channelUsable ? s.channel : "");

  {
    // The bridge outlives the host, which is reset inside this block, because the host's message
    // handler points at the bridge.
    hostBridge bridge(*host, channel);
    // Comes before setHtml so that the page's own scripts find the host functions defined.
    exposeCommands(bridge, *host, sh);
    host->setHtml(pageHtml(deps.html, deps.logo));
    if (deps.openLog) {
      deps.openLog(logBeside(s.cfgPath),
                   [sh](const std::string& why) { sh->say("The log cannot be written: " + why); });
      logLine("Yarrowdune Launcher " + version + ", game folder " + s.root);
    }
    if (channelUsable) sh->eval("showChannel", s.channel);

    sh->start(&shell::refresh);
    sh->start(&shell::check);
    deps.startWorker([sh] { sh->deps.ticker([sh] { sh->refresh(); }); });

    host->run();
    // Workers that go on from here post into nothing.
    channel->detach();
    host.reset();
  }
  // The window is gone; the process ends only once no client file is half-written.
  deps.clientWrites->closeAndWait();
  logLine("window closed");
  // Closed after the wait above, so that workers finishing their writes can still log.
  if (deps.openLog) closeLog();
  return 0;
}

}  // namespace yd
