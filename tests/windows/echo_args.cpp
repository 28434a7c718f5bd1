// echo_args OUT ARGS...: writes to OUT its working directory, ARGS as the
// C runtime split them and as CommandLineToArgvW split them, and what the
// handles named by "handle=N" arguments are here, each text UTF-8 and ended
// by a NUL. Written beside OUT and renamed into place, so
// that OUT appears whole.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  wchar_t cwd[MAX_PATH * 4];
  DWORD cwdLength = GetCurrentDirectoryW(DWORD(std::size(cwd)), cwd);
  if (cwdLength == 0 || cwdLength >= std::size(cwd)) return 2;
  std::string out = utf8(cwd) + '\0';
  out += std::to_string(argc - 2) + '\0';
  for (int i = 2; i < argc; ++i) out += utf8(argv[i]) + '\0';
  int shellCount = 0;
  wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &shellCount);
  if (!shell) return 2;
  out += std::to_string(shellCount - 2) + '\0';
  for (int i = 2; i < shellCount; ++i) out += utf8(shell[i]) + '\0';
  LocalFree(shell);
  // For each argument "handle=N": the path of the file that handle N names
  // in this process, "" when it names none. A parent's handle that was
  // inherited keeps its value.
  std::string handles;
  int handleCount = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"handle=", 7) != 0) continue;
    ++handleCount;
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::wcstoll(argv[i] + 7, nullptr, 10)));
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetFinalPathNameByHandleW(h, path, DWORD(std::size(path)), FILE_NAME_NORMALIZED);
    handles += (n > 0 && n < std::size(path) ? utf8(path) : std::string()) + '\0';
  }
  out += std::to_string(handleCount) + '\0' + handles;

  std::wstring target = argv[1];
  std::wstring temporary = target + L".tmp";
  HANDLE f = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  BOOL ok = WriteFile(f, out.data(), DWORD(out.size()), &written, nullptr) && written == out.size();
  if (!CloseHandle(f) || !ok) return 2;
  return MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 2;
}
