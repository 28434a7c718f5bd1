// The update worker, the news and realm refresh, and the play worker.
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <chrono>
#include <thread>

#include "app/shell.h"
#include "core/base/failure.h"
#include "core/base/json_read.h"
#include "core/server/unreachable.h"

namespace yd {

void shell::start(void (shell::*worker)()) {
  deps.startWorker([self = shared_from_this(), worker] { ((*self).*worker)(); });
}

void shell::runCheck(bool repairing) {
  bool idle = false;
  if (!busy.compare_exchange_strong(idle, true)) {
    if (!preloading) return;  // another update is running
    // A pre-load gives way at its next piece: the check wants the folder.
    stopPreload = true;
    for (int waited = 0; busy && waited < 600; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    idle = false;
    if (!busy.compare_exchange_strong(idle, true)) return;
  }
  std::string folder;
  uint64_t changes = 0;
  {
    std::lock_guard lock(folderLock);
    folder = root.get();
    changes = folderChanges;
  }
  bool replaced = false;
  logLine(std::string(repairing ? "repair" : "update") + " of " + folder);
  try {
    ready = false;
    eval("setBusy");
    taskbar.checkStarted();
    std::string exeMD5;
    replaced = (repairing && deps.repair ? deps.repair : deps.prepare)(folder, test, exeMD5);
    if (replaced) {
      logLine("outcome: the new launcher has started");
      // The replacement launcher has started; this one ends.
      eval.terminate();
    } else {
      {
        std::lock_guard lock(folderLock);
        logLine("outcome: up to date");
        if (changes == folderChanges) {
          ready = true;
          checkedExeMD5 = exeMD5;
          eval("setReady");
          taskbar.ready();
        }
      }
      runPreload(folder, changes);
    }
  } catch (const serverUnreachable& e) {
    showFailure(messageOf(e), true);
    offerOffline(folder, changes);
  } catch (const std::exception& e) {
    showFailure(messageOf(e), false);
  }
  busy = false;
  // A folder change while this check ran found it busy: the new folder's
  // check starts now, and until it ends Play stays off.
  bool changed = false;
  {
    std::lock_guard lock(folderLock);
    changed = changes != folderChanges;
  }
  if (changed && !replaced) start(&shell::check);
}

void shell::runPreload(const std::string& folder, uint64_t changes) {
  if (!deps.preload || !ready) return;
  stopPreload = false;
  preloading = true;
  auto stop = [this, changes] {
    if (stopPreload) return true;
    std::lock_guard lock(folderLock);
    return changes != folderChanges;
  };
  bool announced = false;
  std::string line;
  try {
    line = deps.preload(folder, stop, [&](const std::string& name, const std::string& release) {
      announced = true;
      eval("setPreload", name, release);
    });
  } catch (const std::exception& e) {
    // Play stays offered whatever becomes of the pre-load; the next check tries again.
    line = stopPreload || stop() ? "" : "Pre-loading stopped: " + messageOf(e);
  }
  preloading = false;
  if (announced || !line.empty()) eval("setPreload", "", line);
}

void shell::showFailure(const std::string& message, bool retryByItself) {
  logLine("outcome: failed: " + message);
  eval("setError", message);
  taskbar.failed();
  std::string line = deps.advice ? deps.advice(message) : "";
  if (!line.empty()) logLine("advice: " + line);
  if (!line.empty() || retryByItself) eval("setAdvice", line, nlohmann::json(retryByItself));
}

void shell::offerOffline(const std::string& folder, uint64_t changes) {
  std::string exeMD5 = deps.offlineExe ? deps.offlineExe(folder) : "";
  if (exeMD5.empty()) return;
  std::lock_guard lock(folderLock);
  if (changes != folderChanges) return;
  // Play starts this executable only while its MD5 is still this one.
  ready = true;
  checkedExeMD5 = exeMD5;
  logLine("play offline offered");
  eval("setOffline");
}

namespace {
// A server document as decoded, or nothing when it is not one JSON value.
std::optional<nlohmann::json> decoded(const std::string& body) {
  try {
    return readJson(body);
  } catch (const failure&) {
    return std::nullopt;
  }
}
}  // namespace

void shell::refresh() {
  std::string body;
  if (deps.get("/launcher/news.json", body).empty()) {
    if (auto news = decoded(body)) eval("setNews", *news);
  }
  body.clear();
  nlohmann::json realm = {{"online", false}, {"text", "Realm offline"}};
  if (deps.get("/launcher/status.json", body).empty()) {
    if (auto status = decoded(body)) realm = std::move(*status);
  }
  eval("setRealm", realm);
}

void shell::playWorker(const std::string& folder, const std::string& exeMD5) {
  try {
    say("Starting the game...");
    deps.startGame(folder, exeMD5);
    std::this_thread::sleep_for(deps.playWait);
    eval.terminate();
  } catch (const std::exception& e) {
    logLine("error: " + messageOf(e));
    eval("setError", messageOf(e));
  }
}

}  // namespace yd
