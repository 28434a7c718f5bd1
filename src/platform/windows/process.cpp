// Starting programs with CreateProcessW.
#include "platform/process.h"

#include <windows.h>

#include "core/failure.h"
#include "platform/windows/wide.h"

namespace yd {

namespace {
// One argument quoted so that the C runtime's command-line parser gives it
// back unchanged: backslashes double only before a quote or the end.
std::wstring quoteArgument(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}
}  // namespace

void startProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workingDir) {
  std::wstring cmd = quoteArgument(widen(program));
  for (const std::string& a : args) cmd += L" " + quoteArgument(widen(a));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  std::wstring dir = widen(workingDir);
  BOOL ok = CreateProcessW(widen(program).c_str(), cmd.data(), nullptr, nullptr, nul != INVALID_HANDLE_VALUE, 0,
                           nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  DWORD err = GetLastError();
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) throw failure("start " + program + ": " + systemMessage(err));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace yd
