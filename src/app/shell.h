#pragma once
// The values that the page commands and the workers share, kept alive by
// every worker that uses them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/bridge.h"
#include "app/launcher.h"
#include "app/taskbar_progress.h"
#include "core/server/launcher_log.h"

namespace yd {

// A text read and replaced whole under a lock.
class sharedText {
public:
  explicit sharedText(std::string v) : v_(std::move(v)) {}
  std::string get() const {
    std::lock_guard lock(m_);
    return v_;
  }
  void set(std::string v) {
    std::lock_guard lock(m_);
    v_ = std::move(v);
  }

private:
  mutable std::mutex m_;
  std::string v_;
};

struct shell : std::enable_shared_from_this<shell> {
  shell(const launcherDeps& d, const startup& s, pageEval e)
      : deps(d),
        test(s.test),
        cfgPath(s.cfgPath),
        root(s.root),
        downloadLimit(s.downloadLimit),
        channel(s.channel),
        eval(std::move(e)),
        taskbar(
            [this](taskbarState state, double pct) {
              if (auto show = deps.showTaskbar)
                eval.onWindow([show, state, pct](webview& w) { show(w.nativeHandle(), state, pct); });
            },
            [this] {
              if (auto flash = deps.flashWindow) eval.onWindow([flash](webview& w) { flash(w.nativeHandle()); });
            }) {}

  const launcherDeps deps;
  const bool test;
  const std::string cfgPath;
  sharedText root;
  sharedText downloadLimit;  // the bandwidth limit as the player wrote it; "" for none
  sharedText channel;        // the test channel as the player wrote it; "" for none
  std::atomic<bool> busy{false};  // an update or a restore is working on the client
  std::atomic<bool> paused{false};  // the player paused the blobs' download
  // The update worker holds `busy` through the pre-load after a check; a
  // check that wants the folder asks the pre-load to end.
  std::atomic<bool> preloading{false};
  std::atomic<bool> stopPreload{false};
  // The last finished check brought the current folder up to date and
  // nothing undid it since.
  std::atomic<bool> ready{false};
  const pageEval eval;
  taskbarProgress taskbar;  // the update as the taskbar button shows it
  bool choosingFolder = false;  // a folder picker is open; window thread only

  // A folder change and the end of a check take this lock, so that a check
  // of an earlier folder never makes the current one ready.
  std::mutex folderLock;
  uint64_t folderChanges = 0;  // counts setFolder's changes of `root`
  std::string checkedExeMD5;   // the game executable that check accepted; "" when none was checked

  // After a failed check of `folder`: offers Play when the server alone was
  // missing and the folder is as the last completed check left it.
  void offerOffline(const std::string& folder, uint64_t changes);

  // Shows a failure of a check: its text, then the plain-words line, and
  // whether the page should try again by itself (the server did not answer).
  void showFailure(const std::string& message, bool retryByItself);

  void say(const std::string& text) const {
    logLine(text);
    eval("setStatus", text);
  }
  void progress(const std::string& text, double pct) {
    eval("setProgress", text, pct);
    taskbar.progress(pct);
  }

  // Workers.
  void check() { runCheck(false); }
  void repair() { runCheck(true); }
  void runCheck(bool repairing);
  // The pre-load of the announced build behind an offered Play, on the
  // update worker while it still holds `busy`; never raises.
  void runPreload(const std::string& folder, uint64_t changes);
  void refresh();
  // Starts the game in `folder`, whose executable must still have `exeMD5`.
  void playWorker(const std::string& folder, const std::string& exeMD5);
  void start(void (shell::*worker)());

  // Page commands.
  void play();

  std::string setFolder(std::string dir);
  // The folder the player picks, starting in `start` (or, when that is no
  // folder, the current one); "" when cancelled or a picker is open already.
  std::string chooseFolder(void* window, std::string start);
  std::string restoreClient();
  std::string setDownloadLimit(std::string text);
  // Saves the test channel and takes builds from it from the next check on
  // (the dialog's Save starts one); "" leaves it.
  std::string setChannel(std::string text);
};

// Exposes the page commands: the nine of the page's first design, in its
// order, then getDownloadLimit, setDownloadLimit, repair, getChannel,
// setChannel, pause, resume, chooseFolder and checkFolder.
void exposeCommands(hostBridge& bridge, webview& host, const std::shared_ptr<shell>& s);

}  // namespace yd
