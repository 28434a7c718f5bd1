// A scratch file on Windows: a temporary file the system removes when its
// handle closes, the process's end included.
#include "platform/scratch_file.h"

#include <windows.h>

#include "core/base/failure.h"
#include "platform/files.h"
#include "platform/tree_dir.h"
#include "platform/windows/wide.h"

namespace yd {

namespace {
[[noreturn]] void fail(const char* op, const std::string& path, DWORD err) {
  throw failure(std::string(op) + " " + path + ": " + systemMessage(err));
}
}  // namespace

struct scratchFile::handle {
  HANDLE v = INVALID_HANDLE_VALUE;
};

scratchFile::scratchFile(const treeFolder& folder, const std::string& what) : h_(new handle), what_(what) {
  // The tree's folders are held open without delete sharing from the root
  // down (tree_dir.h), so the path reaches this folder.
  const std::string path = folder.path(scratchName(folder, GetCurrentProcessId()));
  h_->v = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h_->v == INVALID_HANDLE_VALUE) fail("write", what_, GetLastError());
}

scratchFile::~scratchFile() {
  // Nothing it held is kept: a failed close loses nothing.
  if (h_->v != INVALID_HANDLE_VALUE) CloseHandle(h_->v);
}

void scratchFile::append(std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : DWORD(data.size());
    OVERLAPPED at{};
    at.Offset = DWORD(size_);
    at.OffsetHigh = DWORD(size_ >> 32);
    DWORD n = 0;
    if (!WriteFile(h_->v, data.data(), chunk, &n, &at)) fail("write", what_, GetLastError());
    if (n == 0) fail("write", what_, ERROR_DISK_FULL);
    data.remove_prefix(n);
    size_ += n;
  }
}

std::string scratchFile::readAt(uint64_t offset, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    uint64_t from = offset + got;
    OVERLAPPED at{};
    at.Offset = DWORD(from);
    at.OffsetHigh = DWORD(from >> 32);
    DWORD want = n - got > (1u << 30) ? (1u << 30) : DWORD(n - got), r = 0;
    if (!ReadFile(h_->v, out.data() + got, want, &r, &at)) {
      DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF) break;
      fail("read", what_, e);
    }
    if (r == 0) break;
    got += r;
  }
  out.resize(got);
  return out;
}

}  // namespace yd
