#pragma once
// The web-view window host: one top-level window whose client area is a web
// view. Both platforms implement exactly these operations; the page bridge
// (host functions carried as JSON, promises, eval) is shared code above it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace yd {

struct webviewOptions {
  std::string title = "Yarrowdune";
  int width = 1240;  // at 96 DPI; the host scales to the monitor
  int height = 740;
  std::string userDataFolder;  // the engine's profile folder
  bool devTools = false;       // developer tools and the default context menu
  // What the window and the view show before the page has drawn (0xRRGGBB):
  // the page's own background, so that a start never flashes white.
  uint32_t background = 0xFFFFFF;
  // Where a link the page asks to open in a new window goes (the player's
  // browser); the view itself only ever shows the page given to setHtml.
  std::function<void(const std::string& url)> openExternal;
};

class webview {
public:
  virtual ~webview() = default;  // destroys the window

  // The native top-level window (HWND on Windows, GtkWindow* on Linux).
  virtual void* nativeHandle() = 0;

  // Script that runs at the start of every document loaded from now on,
  // before the page's own script.
  virtual void addInitScript(const std::string& js) = 0;
  // Receives every text the page posts with the platform's message channel
  // (window.chrome.webview.postMessage, window.webkit.messageHandlers.yd.postMessage),
  // on the window thread. Texts from any document but the one set with
  // setHtml never arrive: once that page has loaded, the view navigates
  // nowhere else, and a request for a new window goes to openExternal when it
  // is an http(s) link and nowhere otherwise.
  virtual void onMessage(std::function<void(const std::string&)> handler) = 0;

  virtual void setHtml(const std::string& html) = 0;
  // Runs script in the current document without waiting. Window thread only.
  virtual void evalScript(const std::string& js) = 0;
  // Hands fn to the window thread from any thread; handed functions run in order.
  virtual void dispatch(std::function<void()> fn) = 0;
  // Runs the message loop on the calling thread until terminate().
  virtual void run() = 0;
  virtual void terminate() = 0;
};

// Creates and shows the window, or returns null when no web view can be made
// (on Windows: no WebView2 Runtime; on Linux: no display).
std::unique_ptr<webview> createWebview(const webviewOptions& options);

// What the player is told when createWebview returns null, in the platform's
// terms, and the page that helps, opened in the browser ("": none).
struct noWebviewHelp {
  std::string text;
  std::string url;
};
noWebviewHelp whyNoWebview();

}  // namespace yd
