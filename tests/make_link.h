#pragma once
// Makes a symbolic link for a test, where the platform lets it.
#include <filesystem>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

namespace yd::testing {

// Makes `link` a symbolic link to the existing `target`. False when the
// platform cannot: an unprivileged Windows account, or wine, whose
// CreateSymbolicLinkW makes nothing. Under wine the link is made by the
// system beneath it (its own ln), which wine then shows as a link.
inline bool makeLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  if (std::filesystem::is_directory(target))
    std::filesystem::create_directory_symlink(target, link, ec);
  else
    std::filesystem::create_symlink(target, link, ec);
  if (!ec && std::filesystem::exists(std::filesystem::symlink_status(link))) return true;
#ifdef _WIN32
  // wine's own export: the path on the system beneath it.
  using unixNameOf = char*(CDECL*)(LPCWSTR);
  auto unixName = reinterpret_cast<unixNameOf>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!unixName) return false;
  auto onUnix = [&](const std::filesystem::path& p) {
    char* u = unixName(std::filesystem::absolute(p).wstring().c_str());
    if (!u) return std::wstring();
    std::string s = u;
    HeapFree(GetProcessHeap(), 0, u);
    return std::wstring(s.begin(), s.end());
  };
  std::wstring to = onUnix(target), at = onUnix(link);
  if (to.empty() || at.empty()) return false;
  std::wstring cmd = L"/bin/ln -s \"" + to + L"\" \"" + at + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\ln", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // wine tells neither when a program of the system beneath it ends nor its
  // exit code: the link is there when it is seen.
  for (int waited = 0; waited < 10000; waited += 20) {
    if (GetFileAttributesW(link.wstring().c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(20);
  }
  return false;
#else
  return false;
#endif
}

}  // namespace yd::testing
