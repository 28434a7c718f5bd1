/*
 * Defines the shared Win32 procedure objects and the two libraries they draw on; nothing loads
 * here, as a procedure's first use loads its library and looks up its export.
 */
#include "platform/windows/user32.h"

namespace yd {

// Constant initialisation makes these usable even from another file's static initialiser.
constinit boundLibrary user32(L"user32.dll");
constinit boundLibrary kernel32(L"kernel32.dll");

// The export name is a plain string, so the W suffix must be written out, and no compiler check
// ties the signature to it.
constinit boundProc<LONG_PTR WINAPI(HWND, int, LONG_PTR)> setWindowLongPtr(user32, "SetWindowLongPtrW");
constinit boundProc<BOOL WINAPI(HWND, HWND, int, int, int, int, UINT)> setWindowPos(user32, "SetWindowPos");
constinit boundProc<BOOL WINAPI()> releaseCapture(user32, "ReleaseCapture");
constinit boundProc<BOOL WINAPI(HWND, UINT, WPARAM, LPARAM)> postMessage(user32, "PostMessageW");
constinit boundProc<LRESULT WINAPI(HWND, UINT, WPARAM, LPARAM)> sendMessage(user32, "SendMessageW");
constinit boundProc<BOOL WINAPI(HWND, int)> showWindow(user32, "ShowWindow");
constinit boundProc<HANDLE WINAPI(HINSTANCE, LPCWSTR, UINT, int, int, UINT)> loadImage(user32, "LoadImageW");
constinit boundProc<int WINAPI(HWND, LPCWSTR, LPCWSTR, UINT)> messageBox(user32, "MessageBoxW");
constinit boundProc<UINT WINAPI(HWND)> getDpiForWindow(user32, "GetDpiForWindow");
constinit boundProc<int WINAPI(int)> getSystemMetrics(user32, "GetSystemMetrics");
// Exported by kernel32: looked up in user32, it would come back null.
constinit boundProc<HMODULE WINAPI(LPCWSTR)> getModuleHandle(kernel32, "GetModuleHandleW");
constinit boundProc<HWND WINAPI()> getForegroundWindow(user32, "GetForegroundWindow");
constinit boundProc<BOOL WINAPI(PFLASHWINFO)> flashWindowEx(user32, "FlashWindowEx");

}  // namespace yd
