// Win32 file system access. Paths are UTF-8 in the program and UTF-16 here.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "platform/reparse_tag.h"
#include "platform/tree_dir.h"
#include "platform/windows/owner_only.h"
#include "platform/windows/wide.h"

namespace yd {

namespace {

[[noreturn]] void fail(const char* op, const std::string& path, DWORD err) {
  throw failure(std::string(op) + " " + path + ": " + systemMessage(err));
}

struct winHandle {
  HANDLE v = INVALID_HANDLE_VALUE;
  ~winHandle() {
    if (v != INVALID_HANDLE_VALUE) CloseHandle(v);
  }
};

bool isTransientLock(DWORD e) { return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION; }

// Access to a read-only file or a folder is denied for good, not for a moment.
bool deniedForGood(const std::wstring& target) {
  DWORD a = GetFileAttributesW(target.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

// A virus scanner or the search indexer may hold a freshly written file open
// for a moment; replacing it is retried for about 1.5 s before giving up.
BOOL moveWithRetry(const std::wstring& from, const std::wstring& to, DWORD flags) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return TRUE;
    DWORD e = GetLastError();
    if (attempt >= 15 || !isTransientLock(e) || (e == ERROR_ACCESS_DENIED && deniedForGood(to))) {
      SetLastError(e);
      return FALSE;
    }
    Sleep(100);
  }
}

}  // namespace

namespace {
// A handle to a file on disk: a pipe, a console or another device is
// refused rather than waited on or read without end.
void requireDiskFile(HANDLE h, const std::string& path) {
  if (GetFileType(h) != FILE_TYPE_DISK) throw failure("read " + path + ": not a regular file");
}
}  // namespace

std::string readFile(const std::string& path, uint64_t limit) {
  winHandle h;
  h.v = CreateFileW(nativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h.v == INVALID_HANDLE_VALUE) fail("open", path, GetLastError());
  requireDiskFile(h.v, path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.v, &size)) fail("read", path, GetLastError());
  auto tooLarge = [&] { return failure("read " + path + ": larger than " + std::to_string(limit) + " bytes"); };
  if (uint64_t(size.QuadPart) > limit) throw tooLarge();
  std::string out;
  out.reserve(size_t(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.v, buf, sizeof buf, &n, nullptr)) fail("read", path, GetLastError());
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > limit) throw tooLarge();
  }
  return out;
}

bool readFileIfPresent(const std::string& path, std::string& out, uint64_t limit) {
  if (GetFileAttributesW(nativePath(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return false;
  }
  out = readFile(path, limit);
  return true;
}

namespace {
// The reparse tag of the entry itself (never of a link's target), or 0 when
// the system does not tell it.
uint32_t reparseTag(const std::string& path) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(nativePath(path).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? uint32_t(fd.dwReserved0) : 0;
}
}  // namespace

void refuseLinks(const std::string& root, const std::string& path) {
  if (path.compare(0, root.size(), root) != 0) throw failure(path + " is not inside " + root);
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  // Each element below root in turn, from the outermost. The attributes of
  // a symbolic link or junction are its own, not its target's.
  for (size_t at = root.size(); at < path.size();) {
    while (at < path.size() && separator(path[at])) ++at;
    if (at >= path.size()) break;
    size_t end = at;
    while (end < path.size() && !separator(path[end])) ++end;
    std::string prefix = path.substr(0, end);
    DWORD a = GetFileAttributesW(nativePath(prefix).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;  // nothing there yet
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkReparseTag(reparseTag(prefix)))
      throw failure(prefix + " is a link (a symbolic link or junction); the launcher does not "
                             "write or read client files through links (replace it with the real folder or file)");
    at = end;
  }
}

bool fileExists(const std::string& path) {
  return GetFileAttributesW(nativePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isDirectory(const std::string& path) {
  DWORD a = GetFileAttributesW(nativePath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> listFolder(const std::string& path) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(nativePath(join(path, "*")).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) fail("open", path, GetLastError());
  std::vector<std::string> out;
  do {
    std::string name = narrow(fd.cFileName);
    if (name != "." && name != "..") out.push_back(name);
  } while (FindNextFileW(h, &fd));
  DWORD e = GetLastError();
  FindClose(h);
  if (e != ERROR_NO_MORE_FILES) fail("read", path, e);
  return out;
}

void makeDirs(const std::string& path) {
  if (path.empty() || isDirectory(path)) return;
  std::string parent = dirName(path);
  // A drive root ("C:") or a UNC prefix cannot be created; stop there.
  if (!parent.empty() && parent != path && !(parent.size() == 2 && parent[1] == ':')) makeDirs(parent);
  if (!CreateDirectoryW(nativePath(path).c_str(), nullptr)) {
    DWORD e = GetLastError();
    if (e != ERROR_ALREADY_EXISTS || !isDirectory(path)) fail("mkdir", path, e);
  }
}

// Renames are written through: nothing is left to flush in the folder.
void syncFolder(const std::string&) {}

void renameFile(const std::string& from, const std::string& to) {
  if (!moveWithRetry(nativePath(from), nativePath(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail("rename", from + " " + to, GetLastError());
}

void removeFile(const std::string& path) {
  if (!DeleteFileW(nativePath(path).c_str())) fail("remove", path, GetLastError());
}

void removeQuietly(const std::string& path) noexcept { DeleteFileW(nativePath(path).c_str()); }

std::string absolutePath(const std::string& path) {
  std::wstring w = widen(path.empty() ? "." : path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) fail("abs", path, GetLastError());
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
  if (n == 0) fail("abs", path, GetLastError());
  out.resize(n);
  return narrow(out);
}

std::string exePath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  if (n == 0 || n >= buf.size()) return "";
  buf.resize(n);
  return narrow(buf);
}

std::string cacheDir() {
  DWORD n = GetEnvironmentVariableW(L"LocalAppData", nullptr, 0);
  if (n == 0) return "";
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(L"LocalAppData", buf.data(), n);
  buf.resize(n);
  return narrow(buf);
}

struct tempFile::handle {
  HANDLE v = INVALID_HANDLE_VALUE;
};

tempFile::tempFile(const std::string& target, fileMode) : h_(new handle), target_(target) {
  path_ = tempFileName(target, GetCurrentProcessId());
  h_->v = CreateFileW(nativePath(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h_->v == INVALID_HANDLE_VALUE) fail("write", target_, GetLastError());
}

// The folders of a tree are held open by `folder` (tree_dir.h): a path
// inside them stays inside the tree.
tempFile::tempFile(const treeFolder& folder, const std::string& name, fileMode mode)
    : tempFile(folder.path(name), mode) {}

tempFile::~tempFile() {
  if (h_->v != INVALID_HANDLE_VALUE) CloseHandle(h_->v);
  if (!committed_) DeleteFileW(nativePath(path_).c_str());
}

void tempFile::write(std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : DWORD(data.size());
    DWORD n = 0;
    if (!WriteFile(h_->v, data.data(), chunk, &n, nullptr)) fail("write", target_, GetLastError());
    data.remove_prefix(n);
    size_ += n;
  }
}

void tempFile::truncate(uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = LONGLONG(size);
  if (!SetFilePointerEx(h_->v, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h_->v)) fail("write", target_, GetLastError());
  size_ = size;
}

void tempFile::sync() {
  if (h_->v == INVALID_HANDLE_VALUE) return;
  if (!FlushFileBuffers(h_->v)) fail("write", target_, GetLastError());
  HANDLE h = h_->v;
  h_->v = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) fail("write", target_, GetLastError());
}

// Renames are written through (MOVEFILE_WRITE_THROUGH): the folder needs no
// flush of its own, and `folder` changes nothing here.
void tempFile::commit(folderSync) {
  sync();
  // Kept as a direct write would keep it; not every system refuses the
  // rename over a read-only file.
  DWORD a = GetFileAttributesW(nativePath(target_).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) && !(a & FILE_ATTRIBUTE_DIRECTORY))
    fail("write", target_, ERROR_ACCESS_DENIED);
  if (!moveWithRetry(nativePath(path_), nativePath(target_), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail("write", target_, GetLastError());
  committed_ = true;
}

struct stagingFile::handle {
  HANDLE v = INVALID_HANDLE_VALUE;
};

stagingFile::stagingFile(const std::string& path) : h_(new handle), path_(path) {
  // The file lives on across runs: whatever stands under its name by then
  // is tested on the opened file itself, never followed to elsewhere.
  winHandle f;
  f.v = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (f.v == INVALID_HANDLE_VALUE) fail("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f.v, &info)) fail("open", path, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    throw failure(path + " is a link; the launcher does not write or read client files through links (remove it)");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw failure("open " + path + ": not a regular file");
  if (info.nNumberOfLinks != 1)
    throw failure(path + " has other names (hard links) that may lie outside the game folder; the launcher does "
                         "not write client files through links (remove it)");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f.v, &size)) fail("read", path, GetLastError());
  opened_ = uint64_t(size.QuadPart);
  h_->v = f.v;
  f.v = INVALID_HANDLE_VALUE;
}

stagingFile::~stagingFile() {
  if (h_->v != INVALID_HANDLE_VALUE) CloseHandle(h_->v);
}

void stagingFile::writeAt(uint64_t offset, std::string_view data) {
  while (!data.empty()) {
    // An explicit offset on every write: threads never share a file pointer.
    OVERLAPPED o{};
    o.Offset = DWORD(offset & 0xffffffffu);
    o.OffsetHigh = DWORD(offset >> 32);
    DWORD want = data.size() > (1u << 30) ? (1u << 30) : DWORD(data.size());
    DWORD n = 0;
    if (!WriteFile(h_->v, data.data(), want, &n, &o)) fail("write", path_, GetLastError());
    data.remove_prefix(n);
    offset += n;
  }
}

namespace {
// Up to `n` bytes from `offset`; fewer only at the end of the file.
std::string readAtOffset(HANDLE h, const std::string& path, uint64_t offset, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    OVERLAPPED o{};
    uint64_t at = offset + got;
    o.Offset = DWORD(at & 0xffffffffu);
    o.OffsetHigh = DWORD(at >> 32);
    DWORD r = 0;
    DWORD want = (n - got) > (1u << 30) ? (1u << 30) : DWORD(n - got);
    if (!ReadFile(h, out.data() + got, want, &r, &o)) {
      DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF) break;
      fail("read", path, e);
    }
    if (r == 0) break;
    got += r;
  }
  out.resize(got);
  return out;
}

}  // namespace

std::string stagingFile::readAt(uint64_t offset, size_t n) {
  return readAtOffset(h_->v, path_, offset, n);
}

void stagingFile::resize(uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = LONGLONG(size);
  if (!SetFilePointerEx(h_->v, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h_->v))
    fail("truncate", path_, GetLastError());
}

void stagingFile::sync() {
  if (h_->v == INVALID_HANDLE_VALUE) return;
  if (!FlushFileBuffers(h_->v)) fail("sync", path_, GetLastError());
  HANDLE h = h_->v;
  h_->v = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) fail("close", path_, GetLastError());
}

void stagingFile::commitTo(const std::string& target, folderSync) {
  sync();
  renameFile(path_, target);
}

uint64_t freeSpace(const std::string& path) {
  ULARGE_INTEGER avail{};
  // A folder of a network share is named with a trailing backslash.
  std::wstring folder = nativePath(path);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  if (!GetDiskFreeSpaceExW(folder.c_str(), &avail, nullptr, nullptr)) fail("stat", path, GetLastError());
  return uint64_t(avail.QuadPart);
}

struct inputFile::handle {
  HANDLE v = INVALID_HANDLE_VALUE;
};

inputFile::inputFile(const std::string& path) : h_(new handle), path_(path) {
  h_->v = CreateFileW(nativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h_->v == INVALID_HANDLE_VALUE) fail("open", path, GetLastError());
  requireDiskFile(h_->v, path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h_->v, &size)) fail("read", path, GetLastError());
  size_ = uint64_t(size.QuadPart);
}

inputFile::~inputFile() {
  if (h_->v != INVALID_HANDLE_VALUE) CloseHandle(h_->v);
}

std::string inputFile::readAt(uint64_t offset, size_t n) {
  return readAtOffset(h_->v, path_, offset, n);
}

void createSecretFile(const std::string& path, std::string_view data) {
  // CREATE_NEW refuses an existing file. The access list admits the user
  // alone, whatever the folder would pass on to its files.
  ownerOnlyAccess access;
  winHandle h;
  h.v = CreateFileW(nativePath(path).c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h.v == INVALID_HANDLE_VALUE) fail("create", path, GetLastError());
  try {
    while (!data.empty()) {
      DWORD n = 0;
      DWORD want = DWORD(std::min<size_t>(data.size(), 1u << 30));
      if (!WriteFile(h.v, data.data(), want, &n, nullptr)) fail("write", path, GetLastError());
      data.remove_prefix(n);
    }
    if (!FlushFileBuffers(h.v)) fail("flush", path, GetLastError());
    HANDLE v = h.v;
    h.v = INVALID_HANDLE_VALUE;
    if (!CloseHandle(v)) fail("close", path, GetLastError());
  } catch (...) {
    if (h.v != INVALID_HANDLE_VALUE) {
      CloseHandle(h.v);
      h.v = INVALID_HANDLE_VALUE;
    }
    DeleteFileW(nativePath(path).c_str());
    throw;
  }
}

}  // namespace yd
