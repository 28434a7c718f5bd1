// Starting a program with CreateProcessW, without waiting for it.
#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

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

  // The null device is the one handle the child inherits: an inheritable
  // handle that another thread holds at this moment is not handed on.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    DWORD e = GetLastError();
    CloseHandle(nul);
    throw failure(systemMessage(e));
  }
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nul, sizeof nul, nullptr, nullptr)) {
    DWORD e = GetLastError();
    DeleteProcThreadAttributeList(list);
    CloseHandle(nul);
    throw failure(systemMessage(e));
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  BOOL started =
      CreateProcessW(bareName ? nullptr : app.c_str(), cmd.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                     nullptr, dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  DWORD err = GetLastError();
  DeleteProcThreadAttributeList(list);
  CloseHandle(nul);
  if (!started) throw failure(systemMessage(err, program));
  // The launcher never waits for the program; it runs on after we exit.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// The Windows build is made for x86-64 alone.
programImage runnableImage() { return {programFormat::pe, 64, processor::x86_64}; }

bool selfUpdateSupported() { return true; }

void restrictLibrarySearch() {
  // winhttp.dll and the like are no KnownDLLs: without this they would be
  // looked for beside the executable first. The WebView2 engine is loaded by
  // its full path, with its own folder searched for what it needs.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
}

}  // namespace yd
