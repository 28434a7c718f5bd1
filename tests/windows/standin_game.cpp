// A stand-in for the realm's game executable: notes where and with how many
// arguments it was started, in "played.txt" in its working directory (written
// beside it and renamed, so that the file appears whole), and ends.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t**) {
  wchar_t cwd[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryW(DWORD(std::size(cwd)), cwd);
  if (n == 0 || n >= std::size(cwd)) return 2;
  std::wstring text = std::wstring(cwd, n) + L"\n" + std::to_wstring(argc - 1) + L"\n";
  HANDLE f = CreateFileW(L"played.txt.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  DWORD bytes = DWORD(text.size() * sizeof(wchar_t));
  BOOL ok = WriteFile(f, text.data(), bytes, &written, nullptr) && written == bytes;
  if (!CloseHandle(f) || !ok) return 2;
  return MoveFileExW(L"played.txt.tmp", L"played.txt", MOVEFILE_REPLACE_EXISTING) ? 0 : 2;
}
