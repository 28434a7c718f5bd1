// The lock is a named mutex of the folder's final path, lower-cased: the
// same folder reached through another spelling, a junction or a mapped
// drive gets the same name. Nothing is written into the client folder.
#include "platform/folder_lock.h"

#include <cwctype>

#include "core/base/failure.h"
#include "platform/windows/wide.h"

namespace yd {

namespace {

std::wstring finalPath(const std::wstring& folder) {
  HANDLE dir = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return L"";
  std::wstring path(32768, L'\0');
  DWORD n = GetFinalPathNameByHandleW(dir, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
  CloseHandle(dir);
  if (n == 0 || n >= path.size()) return L"";
  path.resize(n);
  return path;
}

// FNV-1a over the UTF-16 units: a name of fixed length for any path.
std::string pathHash(const std::wstring& path) {
  uint64_t h = 14695981039346656037ull;
  for (wchar_t c : path) {
    h ^= uint64_t(c);
    h *= 1099511628211ull;
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int shift = 60; shift >= 0; shift -= 4) out += hex[(h >> shift) & 15];
  return out;
}

}  // namespace

folderLock::folderLock(const std::string& folder) {
  std::wstring path = finalPath(widen(folder.empty() ? "." : folder));
  if (path.empty()) return;
  for (wchar_t& c : path) c = wchar_t(std::towlower(c));
  // Global: one folder has one lock across every session, so that two users
  // signed in at once (or a service) do not update it together. Another
  // user's lock refuses this user's access, which counts as busy too.
  std::wstring name = widen("Global\\YarrowduneClientFolder-" + pathHash(path));
  // Not inheritable: a started game or launcher does not hold the lock on.
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!m) throw failure(folderBusyText(folder));
  DWORD w = WaitForSingleObject(m, 0);
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {  // abandoned: its holder died
    CloseHandle(m);
    throw failure(folderBusyText(folder));
  }
  handle_ = reinterpret_cast<intptr_t>(m);
}

folderLock::~folderLock() {
  if (handle_ == -1) return;
  HANDLE m = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(m);
  CloseHandle(m);
}

}  // namespace yd
