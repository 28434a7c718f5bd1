/*
 * Starts a program and waits up to a minute for its exit code, and sets environment variables that
 * programs started afterwards inherit.
 */
#include "../run_program.h"

#include <windows.h>

#include "core/base/failure.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace yd::testing {

int runToEnd(const std::string& program, const std::vector<std::string>& args) {
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring cmd = widen(commandLine(program, args));
  std::wstring app = widen(program);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    throw failure("cannot start " + program);
  CloseHandle(pi.hThread);
  DWORD waited = WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  // A program that hangs is ended here, before the throw below reports it.
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 98);
  CloseHandle(pi.hProcess);
  if (waited != WAIT_OBJECT_0) throw failure(program + " did not end");
  return int(code);
}

void setEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

}  // namespace yd::testing
