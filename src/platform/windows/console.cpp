/*
 * Switches console output to UTF-8 and tests whether stdout is a character device.
 */
#include "platform/console.h"

#include <io.h>
#include <windows.h>

#include <cstdio>

namespace yd {

void prepareConsole() { SetConsoleOutputCP(CP_UTF8); }

bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace yd
