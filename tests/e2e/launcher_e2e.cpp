// The real launcher for end-to-end tests, and nothing of this goes into the
// product: the same entry and wiring as the Launcher, except that
//  - the patch server's address comes from YD_E2E_SERVER, so a test can
//    serve on whichever loopback port is free, and the realm's key from
//    YD_E2E_KEY, so that a test can make its own;
//  - the page reports what it shows (texts, state, the rectangles of the
//    controls a player clicks) to the file that YD_E2E_REPORT names,
//    whenever that changes. A test reads the page through the page itself
//    and clicks where a player would.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/entry.h"
#include "app/wiring.h"
#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "platform/files.h"

namespace {

// Runs in every document. A report is sent on every change of the page and
// every 200 ms besides; `seen` keeps each state and status line in the order
// shown, so that states shorter than a poll are not missed.
const char* const reportScript = R"JS((function () {
  const seen = [];
  const rect = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  };
  const text = (id) => { const el = document.getElementById(id); return el ? el.textContent : null; };
  function report() {
    const play = document.getElementById('play');
    if (!play) return;
    const status = document.getElementById('status');
    const pageState = typeof state === 'string' ? state : null;
    const last = seen[seen.length - 1];
    if (!last || last.state !== pageState || last.status !== status.textContent)
      seen.push({ state: pageState, status: status.textContent });
    const r = {
      state: pageState,
      status: status.textContent,
      statusClass: status.className,
      play: { label: play.textContent, disabled: play.disabled, rect: rect(play) },
      refresh: rect(document.getElementById('refreshButton')),
      close: rect(document.getElementById('closeButton')),
      settingsButton: rect(document.getElementById('settingsButton')),
      repair: { rect: rect(document.getElementById('repairButton')),
                disabled: document.getElementById('repairButton').disabled,
                open: document.getElementById('settings').classList.contains('open') },
      folder: { value: document.getElementById('folder').value, message: text('settingsMsg'),
                browse: rect(document.getElementById('browseButton')),
                save: rect(document.querySelector('#settingsDialog .save')) },
      chooseFolder: document.getElementById('chooseFolderButton').hidden ? null
        : rect(document.getElementById('chooseFolderButton')),
      realm: text('realm'),
      dot: document.getElementById('dot').className,
      heroKicker: text('heroKicker'),
      heroTitle: text('heroTitle'),
      heroText: text('heroText'),
      cards: Array.from(document.querySelectorAll('#cards .card .t'), (t) => t.textContent),
      barHidden: document.getElementById('barRow').classList.contains('hidden'),
      pct: text('pct'),
      scale: window.devicePixelRatio,
      seen,
    };
    window.webkit.messageHandlers.yd.postMessage(JSON.stringify({ testReport: r }));
  }
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver(report).observe(document.body,
      { subtree: true, childList: true, attributes: true, characterData: true });
    report();
  });
  setInterval(report, 200);
})();)JS";

// The platform's host with the report channel added: report messages go to
// the file, every other message to the bridge as before.
class reportingWebview : public yd::webview {
 public:
  reportingWebview(std::unique_ptr<yd::webview> inner, std::string reportPath)
      : inner_(std::move(inner)), reportPath_(std::move(reportPath)) {
    inner_->addInitScript(reportScript);
    inner_->onMessage([this](const std::string& message) {
      nlohmann::json m = nlohmann::json::parse(message, nullptr, false);
      if (m.is_object() && m.contains("testReport")) return write(m["testReport"].dump());
      if (handler_) handler_(message);
    });
  }

  void* nativeHandle() override { return inner_->nativeHandle(); }
  void addInitScript(const std::string& js) override { inner_->addInitScript(js); }
  void onMessage(std::function<void(const std::string&)> handler) override { handler_ = std::move(handler); }
  void setHtml(const std::string& html) override { inner_->setHtml(html); }
  void evalScript(const std::string& js) override { inner_->evalScript(js); }
  void dispatch(std::function<void()> fn) override { inner_->dispatch(std::move(fn)); }
  void run() override { inner_->run(); }
  void terminate() override { inner_->terminate(); }

 private:
  void write(const std::string& report) {
    if (report == last_) return;
    try {
      yd::writeFile(reportPath_, report);
      last_ = report;
    } catch (const yd::failure&) {
      // The next report tries again; the test waits on what it needs.
    }
  }

  std::unique_ptr<yd::webview> inner_;
  std::string reportPath_;
  std::string last_;
  std::function<void(const std::string&)> handler_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* server = std::getenv("YD_E2E_SERVER")) yd::server = server;
  if (const char* key = std::getenv("YD_E2E_KEY")) yd::manifestKey = key;
  yd::launcherDeps deps = yd::launcherWiring();
  if (const char* reportPath = std::getenv("YD_E2E_REPORT")) {
    deps.createWebview = [real = deps.createWebview,
                          path = std::string(reportPath)](const yd::webviewOptions& o) -> std::unique_ptr<yd::webview> {
      std::unique_ptr<yd::webview> host = real(o);
      if (!host) return nullptr;
      return std::make_unique<reportingWebview>(std::move(host), path);
    };
  }
  yd::launcherMain(argc, argv, deps);
}
