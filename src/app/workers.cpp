// The update worker, the news and realm refresh, and the play worker.
#include <exception>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/shell.h"
#include "core/base/failure.h"

namespace yd {

void shell::start(void (shell::*worker)()) {
  deps.startWorker([self = shared_from_this(), worker] { ((*self).*worker)(); });
}

void shell::check() {
  bool idle = false;
  if (!busy.compare_exchange_strong(idle, true)) return;  // another update is running
  try {
    ready = false;
    eval("setBusy");
    if (deps.prepare(root.get(), test)) {
      // The replacement launcher has started; this one ends.
      eval.terminate();
    } else {
      ready = true;
      eval("setReady");
    }
  } catch (const std::exception& e) {
    eval("setError", messageOf(e));
  }
  busy = false;
}

void shell::refresh() {
  std::string body;
  if (deps.get("/launcher/news.json", body).empty()) {
    nlohmann::json news = nlohmann::json::parse(body, nullptr, false);
    if (!news.is_discarded()) eval("setNews", news);
  }
  body.clear();
  nlohmann::json realm = {{"online", false}, {"text", "Realm offline"}};
  if (deps.get("/launcher/status.json", body).empty()) {
    nlohmann::json status = nlohmann::json::parse(body, nullptr, false);
    if (!status.is_discarded()) realm = std::move(status);
  }
  eval("setRealm", realm);
}

void shell::playWorker() {
  try {
    say("Starting the game...");
    deps.startGame(root.get());
    std::this_thread::sleep_for(deps.playWait);
    eval.terminate();
  } catch (const std::exception& e) {
    eval("setError", messageOf(e));
  }
}

}  // namespace yd
