/*
 * Looks for the browser engine's DLL through a folder path read from the registry, machine root
 * first, then the user's. dllIn strips trailing separators from that path, has its last element
 * checked as a version and then checks that the DLL is there as a file. An empty string means
 * failure at each step, so a root without a usable install simply hands over to the next.
 */
#include "platform/windows/webview2_runtime.h"

#include <windows.h>

#include <array>
#include <cwchar>

namespace yd {

namespace {

const wchar_t* const clientStateKey = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

#if defined(__aarch64__)
const wchar_t* const dllBelowFolder = L"\\EBWebView\\arm64\\EmbeddedBrowserWebView.dll";
#elif defined(__x86_64__)
const wchar_t* const dllBelowFolder = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
#else
const wchar_t* const dllBelowFolder = L"\\EBWebView\\x86\\EmbeddedBrowserWebView.dll";
#endif

std::wstring readFolderValue(HKEY root) {
  HKEY key;
  if (RegOpenKeyExW(root, clientStateKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return L"";
  std::wstring value;
  DWORD bytes = 0;
  // Asks only for the size, in bytes and with the terminating NUL counted; a value of another type
  // than REG_SZ fails here.
  if (RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS && bytes > 0) {
    value.resize(bytes / sizeof(wchar_t));
    // The value may change between the two calls, so this one can still fail. On success the
    // counted NUL is cut off, or it would stand in the middle of the DLL's path.
    if (RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, value.data(), &bytes) == ERROR_SUCCESS)
      value.resize(wcsnlen(value.c_str(), value.size()));
    else
      value.clear();
  }
  RegCloseKey(key);
  return value;
}

std::wstring dllIn(const std::wstring& folder) {
  std::wstring f = folder;
  while (!f.empty() && (f.back() == L'\\' || f.back() == L'/')) f.pop_back();
  if (f.empty()) return L"";
  size_t cut = f.find_last_of(L"\\/");
  if (!runtimeVersionUsable(cut == std::wstring::npos ? f : f.substr(cut + 1))) return L"";
  std::wstring dll = f + dllBelowFolder;
  DWORD attributes = GetFileAttributesW(dll.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return L"";
  return dll;
}

}  // namespace

bool runtimeVersionUsable(const std::wstring& version) {
  std::array<unsigned long, 4> part{};
  size_t i = 0, at = 0;
  for (; i < part.size(); ++i) {
    size_t end = version.find(L'.', at);
    std::wstring digits = version.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    // Nine digits fit a 32-bit unsigned long, so wcstoul cannot overflow; the empty check rejects
    // "86..616.0" and a trailing dot.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
    part[i] = std::wcstoul(digits.c_str(), nullptr, 10);
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  // "86.0.616" breaks off with i at 2, and a fifth part lets the loop run out with i at 4.
  if (i != part.size() - 1) return false;  // exactly four parts
  constexpr std::array<unsigned long, 4> minimum{86, 0, 616, 0};
  return part >= minimum;
}

std::wstring findWebview2Runtime() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    std::wstring dll = dllIn(readFolderValue(root));
    if (!dll.empty()) return dll;
  }
  return L"";
}

}  // namespace yd
