// The web-view host on Windows: a top-level window whose client area is a
// Microsoft Edge WebView2, started through the runtime's own export (no SDK
// loader library) on this thread, which must be a single-threaded apartment.
#include "platform/webview.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/user32.h"
#include "platform/windows/webview2.h"
#include "platform/windows/webview2_runtime.h"
#include "platform/windows/wide.h"
#include "platform/windows/window_geometry.h"

namespace yd {

namespace {

using namespace wv2;

// An owning interface pointer.
template <typename T>
class comPtr {
public:
  comPtr() = default;
  comPtr(const comPtr&) = delete;
  comPtr& operator=(const comPtr&) = delete;
  ~comPtr() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Takes over a reference the caller already owns.
  void attach(T* p) {
    reset();
    p_ = p;
  }
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
};

// A reference-counted COM object for one handler interface whose Invoke
// calls a std::function. It answers QueryInterface for IUnknown and its own
// interface only (the runtime asks for the latter).
template <typename I, typename Invoke = decltype(&I::Invoke)>
class handler;

template <typename I, typename... Args>
class handler<I, HRESULT (I::*)(Args...)> final : public I {
public:
  explicit handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, I::iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // No exception may cross back into the runtime.
    try {
      return fn_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

private:
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

template <typename I, typename F>
void makeHandler(comPtr<I>& out, F&& fn) {
  out.attach(new handler<I>(std::forward<F>(fn)));
}

std::wstring takeString(LPWSTR s) {
  std::wstring w = s ? s : L"";
  CoTaskMemFree(s);
  return w;
}

constexpr UINT dispatchMessage = WM_APP + 1;
const wchar_t* const windowClass = L"YarrowduneWindow";

class edgeWebview final : public webview {
public:
  ~edgeWebview() override;

  bool createWindow(const webviewOptions& options);
  bool embed(CreateWebViewEnvironmentWithOptionsInternalFn create, const webviewOptions& options);
  void show() {
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
  }
  void setComInitialized() { comInitialized_ = true; }

  void* nativeHandle() override { return hwnd_; }
  void addInitScript(const std::string& js) override;
  void onMessage(std::function<void(const std::string&)> handler) override { onMessage_ = std::move(handler); }
  void setHtml(const std::string& html) override;
  void evalScript(const std::string& js) override;
  void dispatch(std::function<void()> fn) override;
  void run() override;
  void terminate() override { PostQuitMessage(0); }

private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void runDispatched();
  void fitToWindow();
  void focusWebview();
  void navigate(const std::wstring& html);
  void received(ICoreWebView2WebMessageReceivedEventArgs* args);
  void loaded(ICoreWebView2NavigationCompletedEventArgs* args);
  bool addGuards(const webviewOptions& options);
  void navigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
  void newWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args);
  static bool isBrowserKey(UINT key);

  HWND hwnd_ = nullptr;  // set once, before any other thread can see the host
  bool comInitialized_ = false;
  comPtr<ICoreWebView2Environment> environment_;
  comPtr<ICoreWebView2Controller> controller_;
  comPtr<ICoreWebView2> view_;
  std::optional<EventRegistrationToken> messageToken_;
  std::optional<EventRegistrationToken> loadedToken_;
  std::optional<EventRegistrationToken> startingToken_;
  std::optional<EventRegistrationToken> newWindowToken_;
  std::optional<EventRegistrationToken> keyToken_;
  std::function<void(const std::string&)> openExternal_;
  bool loading_ = false;           // a page set with setHtml has not finished loading
  // Navigations our own NavigateToString calls start; every other one, and
  // any once the page has loaded, is cancelled.
  int ownNavigations_ = 0;
  bool pageLoaded_ = false;
  std::optional<UINT64> ownNavigationId_;  // the page's navigation, once it has started
  // What the runtime calls the page's document: the address its navigation
  // started with, when it raised NavigationStarting for it, and the source the
  // view reports once it has loaded. Page calls come from that document only;
  // those that come before it has loaded wait until its name is known.
  std::vector<std::wstring> pageNames_;
  std::vector<std::pair<std::wstring, std::string>> callsBeforeLoad_;
  std::vector<std::string> held_;  // page calls made meanwhile, run in order once it has
  std::function<void(const std::string&)> onMessage_;
  // Init scripts become active only when their completion arrives, so a
  // page set before then waits for them.
  int scriptsPending_ = 0;
  std::optional<std::wstring> htmlWaiting_;
  // Handlers that the runtime may still hold after we are gone see this
  // expire and do nothing.
  std::shared_ptr<edgeWebview*> self_ = std::make_shared<edgeWebview*>(this);

  std::mutex queueMutex_;
  std::deque<std::function<void()>> queue_;
};

edgeWebview::~edgeWebview() {
  self_.reset();
  if (view_ && messageToken_) view_->remove_WebMessageReceived(*messageToken_);
  if (view_ && loadedToken_) view_->remove_NavigationCompleted(*loadedToken_);
  if (view_ && startingToken_) view_->remove_NavigationStarting(*startingToken_);
  if (view_ && newWindowToken_) view_->remove_NewWindowRequested(*newWindowToken_);
  if (controller_ && keyToken_) controller_->remove_AcceleratorKeyPressed(*keyToken_);
  // Close releases the runtime's event handlers and its child window.
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  environment_.reset();
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  if (comInitialized_) CoUninitialize();
}

bool edgeWebview::createWindow(const webviewOptions& options) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  static const ATOM registered = [inst, &options] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The page's background until the view draws; the class and its brush
    // live as long as the process.
    uint32_t c = options.background;
    wc.hbrBackground = CreateSolidBrush(RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
    wc.lpszClassName = windowClass;
    return RegisterClassExW(&wc);
  }();
  if (!registered) return false;
  hwnd_ = CreateWindowExW(0, windowClass, widen(options.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                          CW_USEDEFAULT, options.width, options.height, nullptr, nullptr, inst, this);
  if (!hwnd_) return false;
  // The size is given at 96 DPI; scale it to the monitor the window is on.
  unsigned dpi = 0;
  if (auto dpiForWindow = getDpiForWindow.get()) dpi = dpiForWindow(hwnd_);
  windowGeometry g = centredWindow(dpi, unsigned(options.width), unsigned(options.height),
                                   GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  SetWindowPos(hwnd_, nullptr, g.x, g.y, g.width, g.height, SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

// Creates the environment and the controller, pumping messages until both
// completions have arrived (the runtime delivers them through this thread's
// message queue, possibly even before the export returns).
bool edgeWebview::embed(CreateWebViewEnvironmentWithOptionsInternalFn create, const webviewOptions& options) {
  struct startState {
    edgeWebview* host;
    bool done = false;
    bool ok = false;
  };
  auto state = std::make_shared<startState>(startState{this});

  comPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> environmentDone;
  makeHandler(environmentDone, [state](HRESULT result, ICoreWebView2Environment* created) -> HRESULT {
    edgeWebview* host = state->host;
    if (!host || state->done) return S_OK;
    // Asking for the interface, as the runtime's own loader does, instead
    // of trusting the pointer's type.
    if (FAILED(result) || !created ||
        FAILED(created->QueryInterface(ICoreWebView2Environment::iid, host->environment_.putVoid()))) {
      state->done = true;
      return S_OK;
    }
    comPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controllerDone;
    makeHandler(controllerDone, [state](HRESULT result2, ICoreWebView2Controller* controller) -> HRESULT {
      if (state->host && !state->done && SUCCEEDED(result2) && controller) {
        controller->AddRef();
        state->host->controller_.attach(controller);
        state->ok = true;
      }
      state->done = true;
      return S_OK;
    });
    if (FAILED(host->environment_->CreateCoreWebView2Controller(host->hwnd_, controllerDone.get()))) state->done = true;
    return S_OK;
  });

  // The profile folder must be absolute; a relative one (no cache folder)
  // is taken in the working directory.
  std::wstring dataFolder = widen(options.userDataFolder.empty() ? "." : options.userDataFolder);
  std::wstring absolute(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(dataFolder.c_str(), DWORD(absolute.size()), absolute.data(), nullptr);
  if (n >= absolute.size()) {
    absolute.resize(n);
    n = GetFullPathNameW(dataFolder.c_str(), DWORD(absolute.size()), absolute.data(), nullptr);
  }
  if (n == 0 || n >= absolute.size()) return false;
  absolute.resize(n);

  // The runtime reads this when it makes the view, so that even its first
  // frame, before the controller can be told, is not white.
  std::wstring background = L"FF";  // AARRGGBB in hexadecimal, opaque
  for (int shift = 20; shift >= 0; shift -= 4) background += L"0123456789ABCDEF"[(options.background >> shift) & 0xF];
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", background.c_str());
  // checkRunningInstance true: join a runtime already serving this profile.
  if (FAILED(create(true, 0, absolute.c_str(), nullptr, environmentDone.get()))) {
    state->host = nullptr;
    return false;
  }
  MSG msg;
  while (!state->done) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(int(msg.wParam));  // leave the quit for run()
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  bool ok = state->ok;
  state->host = nullptr;
  if (!ok) return false;

  comPtr<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller_->QueryInterface(ICoreWebView2Controller2::iid, controller2.putVoid())) && controller2) {
    uint32_t c = options.background;
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0xFF, BYTE(c >> 16), BYTE(c >> 8), BYTE(c)});
  }
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) return false;
  comPtr<ICoreWebView2Settings> settings;
  if (FAILED(view_->get_Settings(settings.put())) || !settings) return false;
  settings->put_AreDevToolsEnabled(options.devTools ? TRUE : FALSE);
  settings->put_AreDefaultContextMenusEnabled(options.devTools ? TRUE : FALSE);
  // The page is a fixed-size application window: no zooming, and none of
  // the browser's keys (reload, find, print, zoom); runtimes before build
  // 864 lack the switch for the keys, so addGuards also swallows them.
  settings->put_IsZoomControlEnabled(FALSE);
  comPtr<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(ICoreWebView2Settings3::iid, settings3.putVoid())) && settings3)
    settings3->put_AreBrowserAcceleratorKeysEnabled(options.devTools ? TRUE : FALSE);

  comPtr<ICoreWebView2WebMessageReceivedEventHandler> onReceived;
  std::weak_ptr<edgeWebview*> self = self_;
  makeHandler(onReceived, [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
    if (auto host = self.lock()) (*host)->received(args);
    return S_OK;
  });
  EventRegistrationToken token{};
  if (FAILED(view_->add_WebMessageReceived(onReceived.get(), &token))) return false;
  messageToken_ = token;

  // Script run while a page is still loading would go to the outgoing
  // document and be lost; it is held until the navigation has completed.
  comPtr<ICoreWebView2NavigationCompletedEventHandler> onLoaded;
  makeHandler(onLoaded, [self](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
    if (auto host = self.lock()) (*host)->loaded(args);
    return S_OK;
  });
  EventRegistrationToken loadedToken{};
  if (FAILED(view_->add_NavigationCompleted(onLoaded.get(), &loadedToken))) return false;
  loadedToken_ = loadedToken;
  if (!addGuards(options)) return false;
  fitToWindow();
  return true;
}

// The view shows the launcher page and nothing else: a reload, a link, a
// script or a dropped file would replace it with a document that either
// lost the page's state or should never reach the host functions.
bool edgeWebview::addGuards(const webviewOptions& options) {
  openExternal_ = options.openExternal;
  std::weak_ptr<edgeWebview*> self = self_;
  comPtr<ICoreWebView2NavigationStartingEventHandler> onStarting;
  makeHandler(onStarting, [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
    if (auto host = self.lock())
      (*host)->navigationStarting(args);
    else if (args)
      args->put_Cancel(TRUE);
    return S_OK;
  });
  EventRegistrationToken token{};
  if (FAILED(view_->add_NavigationStarting(onStarting.get(), &token))) return false;
  startingToken_ = token;

  comPtr<ICoreWebView2NewWindowRequestedEventHandler> onNewWindow;
  makeHandler(onNewWindow, [self](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
    if (!args) return S_OK;
    // Handled without a new view: nothing opens inside the launcher.
    args->put_Handled(TRUE);
    if (auto host = self.lock()) (*host)->newWindowRequested(args);
    return S_OK;
  });
  if (FAILED(view_->add_NewWindowRequested(onNewWindow.get(), &token))) return false;
  newWindowToken_ = token;

  if (options.devTools) return true;
  comPtr<ICoreWebView2AcceleratorKeyPressedEventHandler> onKey;
  makeHandler(onKey, [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
    UINT key = 0;
    if (args && SUCCEEDED(args->get_VirtualKey(&key)) && isBrowserKey(key)) args->put_Handled(TRUE);
    return S_OK;
  });
  if (FAILED(controller_->add_AcceleratorKeyPressed(onKey.get(), &token))) return false;
  keyToken_ = token;
  return true;
}

// Keys the browser would act on itself. Runs while the key is down, so the
// modifier state is the one that goes with it.
bool edgeWebview::isBrowserKey(UINT key) {
  bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
  switch (key) {
    case VK_F3: case VK_F5: case VK_F7: case VK_F12:  // find next, reload, caret browsing, developer tools
    case VK_BROWSER_BACK: case VK_BROWSER_FORWARD: case VK_BROWSER_REFRESH: case VK_BROWSER_STOP:
    case VK_BROWSER_SEARCH: case VK_BROWSER_FAVORITES: case VK_BROWSER_HOME:
      return true;
    case VK_LEFT: case VK_RIGHT:  // Alt+arrows go back and forward
      return alt;
    case 'R': case 'F': case 'G': case 'P': case 'U': case 'S': case 'O': case 'J': case 'H': case 'N': case 'T':
    case 'W': case 'I': case '0': case VK_OEM_PLUS: case VK_OEM_MINUS: case VK_ADD: case VK_SUBTRACT:
    case VK_NUMPAD0:
      return control;
  }
  return false;
}

void edgeWebview::navigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
  if (!args) return;
  if (!pageLoaded_ && ownNavigations_ > 0) {
    --ownNavigations_;
    UINT64 id = 0;
    if (SUCCEEDED(args->get_NavigationId(&id))) ownNavigationId_ = id;
    LPWSTR uri = nullptr;
    if (SUCCEEDED(args->get_Uri(&uri)) && uri) pageNames_.push_back(takeString(uri));
    return;
  }
  args->put_Cancel(TRUE);
}

void edgeWebview::newWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw))) return;
  std::string uri = narrow(takeString(raw));
  // openURL passes on http(s) links only; the test here keeps every other
  // scheme away from any handler given.
  if (openExternal_ && (uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0)) openExternal_(uri);
}

// Only the page's own document reaches the host, by the name the runtime
// gives it (runtimes differ: "about:blank", a data: address, nothing); any
// other sender (a document the guard did not stop, a frame) is ignored.
void edgeWebview::received(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!args || !onMessage_) return;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Source(&raw))) return;
  std::wstring source = raw ? takeString(raw) : std::wstring();
  // The bridge posts texts; anything else is handed on as its JSON form.
  raw = nullptr;
  std::wstring text;
  if (SUCCEEDED(args->TryGetWebMessageAsString(&raw)))
    text = takeString(raw);
  else if (raw = nullptr; SUCCEEDED(args->get_WebMessageAsJson(&raw)))
    text = takeString(raw);
  else
    return;
  if (!pageLoaded_) {
    callsBeforeLoad_.emplace_back(std::move(source), narrow(text));
    return;
  }
  if (std::find(pageNames_.begin(), pageNames_.end(), source) != pageNames_.end()) onMessage_(narrow(text));
}

void edgeWebview::addInitScript(const std::string& js) {
  comPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> added;
  std::weak_ptr<edgeWebview*> self = self_;
  makeHandler(added, [self](HRESULT, LPCWSTR) -> HRESULT {
    auto host = self.lock();
    if (!host) return S_OK;
    edgeWebview* h = *host;
    if (--h->scriptsPending_ == 0 && h->htmlWaiting_) {
      std::wstring html = std::move(*h->htmlWaiting_);
      h->htmlWaiting_.reset();
      h->navigate(html);
    }
    return S_OK;
  });
  ++scriptsPending_;
  if (FAILED(view_->AddScriptToExecuteOnDocumentCreated(widen(js).c_str(), added.get()))) --scriptsPending_;
}

void edgeWebview::setHtml(const std::string& html) {
  if (scriptsPending_ > 0)
    htmlWaiting_ = widen(html);
  else
    navigate(widen(html));
}

void edgeWebview::navigate(const std::wstring& html) {
  loading_ = true;
  pageLoaded_ = false;
  ownNavigationId_.reset();
  pageNames_.clear();
  callsBeforeLoad_.clear();
  ++ownNavigations_;
  view_->NavigateToString(html.c_str());
}

void edgeWebview::loaded(ICoreWebView2NavigationCompletedEventArgs* args) {
  // The end of a navigation the guard cancelled is not the page's.
  UINT64 id = 0;
  if (!loading_ || (ownNavigationId_ && args && SUCCEEDED(args->get_NavigationId(&id)) && id != *ownNavigationId_))
    return;
  loading_ = false;
  pageLoaded_ = true;
  ownNavigations_ = 0;
  LPWSTR source = nullptr;
  if (SUCCEEDED(view_->get_Source(&source)) && source) pageNames_.push_back(takeString(source));
  std::vector<std::pair<std::wstring, std::string>> early = std::move(callsBeforeLoad_);
  callsBeforeLoad_.clear();
  for (const auto& [from, text] : early)
    if (onMessage_ && std::find(pageNames_.begin(), pageNames_.end(), from) != pageNames_.end()) onMessage_(text);
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  for (const std::string& js : held) evalScript(js);
}

void edgeWebview::evalScript(const std::string& js) {
  if (loading_ || htmlWaiting_) {
    held_.push_back(js);
    return;
  }
  // A do-nothing completion: passing none is not documented.
  comPtr<ICoreWebView2ExecuteScriptCompletedHandler> done;
  makeHandler(done, [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
  view_->ExecuteScript(widen(js).c_str(), done.get());
}

void edgeWebview::dispatch(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(fn));
  }
  // One message per function; a message finds the queue empty when an
  // earlier one already ran it, and a failed post (full message queue) is
  // made good by the next one.
  PostMessageW(hwnd_, dispatchMessage, 0, 0);
}

void edgeWebview::runDispatched() {
  // One function at a time under the lock, so that a function that pumps
  // messages itself (a message box) still leaves the rest in order.
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      fn();
    } catch (...) {
      // No exception may cross the window procedure into the system; the
      // shared code reports its own failures before they get here.
    }
  }
}

void edgeWebview::run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void edgeWebview::fitToWindow() {
  if (!controller_) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  controller_->put_Bounds(client);
  controller_->put_IsVisible(TRUE);
}

void edgeWebview::focusWebview() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

LRESULT CALLBACK edgeWebview::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    // The first message, before CreateWindowExW returns the handle.
    auto* creating = static_cast<edgeWebview*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    creating->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
  }
  auto* host = reinterpret_cast<edgeWebview*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!host) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return host->handle(msg, wp, lp);
}

LRESULT edgeWebview::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case dispatchMessage:
      runDispatched();
      return 0;
    case WM_SIZE:
      // The web view's own window hears nothing of minimising: stop it
      // drawing while the launcher sits in the taskbar.
      if (controller_) {
        if (wp == SIZE_MINIMIZED)
          controller_->put_IsVisible(FALSE);
        else
          fitToWindow();
      }
      return 0;
    case WM_MOVE:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor with another scale: the page is rescaled by the
      // view, so the window takes the size the system suggests for the new
      // scale (the page's layout needs it); WM_SIZE then fits the view.
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      if (suggested)
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ACTIVATE: {
      // The default processing focuses the window itself; the page gets
      // the keys after it.
      LRESULT r = DefWindowProcW(hwnd_, msg, wp, lp);
      if (LOWORD(wp) != WA_INACTIVE) focusWebview();
      return r;
    }
    case WM_NCLBUTTONDOWN: {
      // The page's drag command posts a caption press; the system's move
      // loop wants the window focused, and the keys belong to the page
      // again once the move is over.
      SetFocus(hwnd_);
      LRESULT r = DefWindowProcW(hwnd_, msg, wp, lp);
      focusWebview();
      return r;
    }
    case WM_CLOSE:
      // Alt+F4 or the taskbar's Close: the window goes and the loop ends.
      DestroyWindow(hwnd_);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace

std::unique_ptr<webview> createWebview(const webviewOptions& options) {
  std::wstring dll = findWebview2Runtime();
  if (dll.empty()) return nullptr;
  // Loaded for the life of the process: the runtime keeps objects of it
  // alive beyond any point where unloading would be safe. Its own
  // dependencies are resolved from its folder and the system's, and from
  // nowhere else: the search path is restricted at start.
  HMODULE engine =
      LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!engine) return nullptr;
  auto create = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(engine, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return nullptr;

  // WebView2 objects live in a single-threaded apartment on the window
  // thread; a thread already in the multi-threaded one cannot host them.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return nullptr;
  auto host = std::make_unique<edgeWebview>();
  host->setComInitialized();
  if (!host->createWindow(options) || !host->embed(create, options)) return nullptr;
  host->show();
  return host;
}

noWebviewHelp whyNoWebview() {
  return {"This launcher needs the Microsoft Edge WebView2 Runtime (Windows 10/11 normally have it).\n\n"
          "The download page opens now: install it, then start the launcher again.",
          "https://developer.microsoft.com/microsoft-edge/webview2/consumer/"};
}

}  // namespace yd
