#pragma once
// Win32 procedures bound by name at their first call. The library is loaded
// and the export looked up once, safely when two threads call first at the
// same time; every later call reuses the result.
#include <windows.h>

#include <mutex>

namespace yd {

class boundLibrary {
public:
  constexpr explicit boundLibrary(const wchar_t* name) : name_(name) {}
  // The loaded module, or null when it cannot be loaded.
  HMODULE get() {
    std::call_once(once_, [this] { module_ = LoadLibraryW(name_); });
    return module_;
  }

private:
  const wchar_t* name_;
  std::once_flag once_;
  HMODULE module_ = nullptr;
};

template <typename Fn>
class boundProc {
public:
  constexpr boundProc(boundLibrary& library, const char* name) : library_(library), name_(name) {}
  // The function, or null when the library or the export is missing.
  Fn* get() {
    std::call_once(once_, [this] {
      if (HMODULE m = library_.get())
        fn_ = reinterpret_cast<Fn*>(reinterpret_cast<void (*)()>(GetProcAddress(m, name_)));
    });
    return fn_;
  }
  // REQUIRES: the export exists (every one but getDpiForWindow is in all
  // supported Windows versions).
  template <typename... Args>
  auto operator()(Args... args) {
    return get()(args...);
  }

private:
  boundLibrary& library_;
  const char* name_;
  std::once_flag once_;
  Fn* fn_ = nullptr;
};

extern constinit boundLibrary user32;
extern constinit boundLibrary kernel32;

extern constinit boundProc<LONG_PTR WINAPI(HWND, int, LONG_PTR)> setWindowLongPtr;
extern constinit boundProc<BOOL WINAPI(HWND, HWND, int, int, int, int, UINT)> setWindowPos;
extern constinit boundProc<BOOL WINAPI()> releaseCapture;
extern constinit boundProc<BOOL WINAPI(HWND, UINT, WPARAM, LPARAM)> postMessage;
extern constinit boundProc<LRESULT WINAPI(HWND, UINT, WPARAM, LPARAM)> sendMessage;
extern constinit boundProc<BOOL WINAPI(HWND, int)> showWindow;
extern constinit boundProc<HANDLE WINAPI(HINSTANCE, LPCWSTR, UINT, int, int, UINT)> loadImage;
extern constinit boundProc<int WINAPI(HWND, LPCWSTR, LPCWSTR, UINT)> messageBox;
// Windows 10 1607 and later only: test get() before calling.
extern constinit boundProc<UINT WINAPI(HWND)> getDpiForWindow;
extern constinit boundProc<int WINAPI(int)> getSystemMetrics;
extern constinit boundProc<HMODULE WINAPI(LPCWSTR)> getModuleHandle;
extern constinit boundProc<HWND WINAPI()> getForegroundWindow;
extern constinit boundProc<BOOL WINAPI(PFLASHWINFO)> flashWindowEx;

}  // namespace yd
