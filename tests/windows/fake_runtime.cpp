// A stand-in for the WebView2 Runtime's EmbeddedBrowserWebView.dll, for the
// host's start-up paths that end in failure. What it does is chosen by the
// environment variable YD_FAKE_RUNTIME:
//   fail-export       the export itself fails
//   fail-environment  the environment completion reports an error
//   fail-controller   an environment whose controller completion reports E_ABORT
// It leaves what it was given in YD_FAKE_SEEN (the user data folder), and
// "parent ok" in YD_FAKE_PARENT when the controller's parent was a window.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/windows/webview2.h"

using namespace yd::wv2;

namespace {

std::wstring mode() {
  wchar_t buf[64];
  DWORD n = GetEnvironmentVariableW(L"YD_FAKE_RUNTIME", buf, 64);
  return n && n < 64 ? std::wstring(buf, n) : L"";
}

class fakeEnvironment final : public ICoreWebView2Environment {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, ICoreWebView2Environment::iid)) {
      *out = this;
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
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    SetEnvironmentVariableW(L"YD_FAKE_PARENT", IsWindow(parent) ? L"parent ok" : L"no window");
    // Delivered later through the thread's messages, as the runtime does.
    handler->AddRef();
    pending = handler;
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      if (auto* h = pending) {
        pending = nullptr;
        h->Invoke(E_ABORT, nullptr);
        h->Release();
      }
    });
    return S_OK;
  }
  static inline ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* pending = nullptr;

private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtimeType, PCWSTR userDataFolder, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  SetEnvironmentVariableW(L"YD_FAKE_SEEN", userDataFolder ? userDataFolder : L"(null)");
  std::wstring m = mode();
  if (m == L"fail-export" || runtimeType != 0) return E_FAIL;
  // The runtime asks the handler for its own interface; so do we.
  void* asked = nullptr;
  if (FAILED(handler->QueryInterface(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::iid, &asked)))
    return E_NOINTERFACE;
  static_cast<IUnknown*>(asked)->Release();
  if (m == L"fail-environment") return handler->Invoke(E_FAIL, nullptr);
  auto* environment = new fakeEnvironment;
  handler->Invoke(S_OK, environment);
  environment->Release();
  return S_OK;
}
