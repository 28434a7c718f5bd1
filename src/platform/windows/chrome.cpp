// The borderless window's chrome through user32 procedures bound by name.
#include "platform/chrome.h"

#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/windows/user32.h"
#include "platform/windows/wide.h"
#include "platform/windows/window_geometry.h"

namespace yd {

namespace {
// WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX: no
// caption or frame, yet the taskbar's menu can still minimise and close it.
constexpr LONG_PTR borderlessStyle = 0x920A0000;
constexpr unsigned baseWidth = 1240, baseHeight = 740;  // at 96 DPI

HWND hwndOf(void* window) { return static_cast<HWND>(window); }
}  // namespace

void borderless(void* window) {
  HWND hwnd = hwndOf(window);
  setWindowLongPtr(hwnd, GWL_STYLE, borderlessStyle);
  unsigned dpi = 0;
  if (auto dpiForWindow = getDpiForWindow.get()) dpi = dpiForWindow(hwnd);
  windowGeometry g =
      centredWindow(dpi, baseWidth, baseHeight, getSystemMetrics(SM_CXSCREEN), getSystemMetrics(SM_CYSCREEN));
  setWindowPos(hwnd, nullptr, g.x, g.y, g.width, g.height, SWP_NOZORDER | SWP_FRAMECHANGED);
}

void setIcon(void* window) {
  HWND hwnd = hwndOf(window);
  HINSTANCE inst = getModuleHandle(nullptr);
  // Shared images belong to the system's cache and are never freed.
  HANDLE big = loadImage(inst, L"APP", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
  HANDLE small = loadImage(inst, L"APP", IMAGE_ICON, 16, 16, LR_SHARED);
  sendMessage(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  sendMessage(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

void dragWindow(void* window) {
  // The page's mouse-down left the capture with the web view; without it
  // the system's move loop can track the mouse.
  releaseCapture();
  postMessage(hwndOf(window), WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void minimizeWindow(void* window) { showWindow(hwndOf(window), SW_MINIMIZE); }

void openURL(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return;
  // rundll32 from the system folder, not whatever the search path (which
  // starts with the game folder and the working directory) finds first.
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  try {
    startProcess(narrow(std::wstring(system, n)) + "\\rundll32.exe", {"url.dll,FileProtocolHandler", url}, "");
  } catch (...) {
    // A browser that cannot be started leaves the link unopened, silently.
  }
}

void openFolder(const std::string& folder) {
  if (folder.empty() || !isDirectory(folder)) return;
  // Explorer from the Windows folder, for the same reason as rundll32 above.
  wchar_t windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  try {
    startProcess(narrow(std::wstring(windows, n)) + "\\explorer.exe", {folder}, "");
  } catch (...) {
    // A file manager that cannot be started leaves the folder unopened, silently.
  }
}

}  // namespace yd
