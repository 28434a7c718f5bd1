/*
 * Leaves standard output unconfigured; descriptor 1 redirected to a file or pipe is no terminal.
 */
#include "platform/console.h"

#include <unistd.h>

namespace yd {

void prepareConsole() {}

bool stdoutIsTerminal() { return ::isatty(1) == 1; }

}  // namespace yd
