#pragma once
#include "app/launcher.h"

namespace yd {

// The launcher's whole run from its command line: the usage text or the
// version on standard output for --help (-h) or --version, else settle the
// game folder, then either the restore command or the window. Ends the process with the
// exit code, without tearing down the statics that workers may still use.
[[noreturn]] void launcherMain(int argc, char** argv, const launcherDeps& deps);

}  // namespace yd
