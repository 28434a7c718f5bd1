// Starting a program with CreateProcessW, without waiting for it.
#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include "core/base/failure.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace yd {

std::vector<std::string> programArguments(int, char**) {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; w && i < n; ++i) out.push_back(narrow(w[i]));
  if (w) LocalFree(w);
  return out;
}

void startProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workingDir) {
  // A NUL would silently cut the command line short.
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) throw failure("cannot start " + program + ": an argument holds a NUL character");
  if (program.find('\0') != std::string::npos) throw failure("cannot start a program whose name holds a NUL character");

  std::wstring cmd = widen(commandLine(program, args));
  std::wstring app = widen(program);
  std::wstring dir = widen(workingDir);
  // A bare name is looked up on the search path; a path is used as it is.
  bool bareName = program.find_first_of("\\/:") == std::string::npos;

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) throw failure(systemMessage(GetLastError()));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(bareName ? nullptr : app.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  DWORD err = GetLastError();
  CloseHandle(nul);
  if (!started) throw failure(systemMessage(err, program));
  // The launcher never waits for the program; it runs on after we exit.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace yd
