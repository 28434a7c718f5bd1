// Opens the web-view host with a small page: the launcher's window without
// the launcher. Exit code 3 when no WebView2 Runtime is installed.
#include "core/base/paths.h"
#include "platform/chrome.h"
#include "platform/files.h"
#include "platform/webview.h"

int main() {
  yd::webviewOptions options;
  options.userDataFolder = yd::join(yd::cacheDir(), "YarrowduneLauncher");
  auto w = yd::createWebview(options);
  if (!w) return 3;
  yd::borderless(w->nativeHandle());
  yd::setIcon(w->nativeHandle());
  w->onMessage([&](const std::string& text) {
    if (text == "drag") yd::dragWindow(w->nativeHandle());
    if (text == "minimize") yd::minimizeWindow(w->nativeHandle());
    if (text == "quit") w->terminate();
    w->evalScript("document.getElementById('got').textContent = " "'received';");
  });
  w->addInitScript("window.post = (t) => window.chrome.webview.postMessage(t);");
  w->setHtml(
      "<body style='background:#111;color:#eee;font-family:sans-serif'>"
      "<div onmousedown=\"post('drag')\" style='background:#333;padding:8px'>drag me</div>"
      "<button onclick=\"post('minimize')\">minimise</button> <button onclick=\"post('quit')\">quit</button>"
      "<p id='got'></p></body>");
  w->run();
  return 0;
}
