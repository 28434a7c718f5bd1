#include "app/entry.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/base/build_settings.h"
#include "core/update/self_update.h"
#include "core/update/startup.h"
#include "platform/process.h"

namespace yd {

namespace {

const char* const usage =
    "usage:\n"
    "  Launcher [--dir DIR] [restore]\n"
    "      opens the launcher's window on the game folder: DIR in test mode (no self-update, the game\n"
    "      executable left alone), else the folder saved in launcher.json, else the launcher's own folder.\n"
    "      With restore, returns that client to the build it had before the launcher first changed it.\n"
    "  Launcher --help | --version\n";

// Help and version are answered on standard output before any window is
// made, so that they work without a display, as the console tool's do.
bool answered(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(usage, stdout);
    return true;
  }
  if (args[0] == "--version") {
    std::printf("Launcher %s\n", version.c_str());
    return true;
  }
  return false;
}

}  // namespace

void launcherMain(int argc, char** argv, const launcherDeps& deps) {
  std::vector<std::string> args = programArguments(argc, argv);
  int code = 0;
  if (!answered(args)) {
    launcherArgs = args;
    startup s = settle(args, exeDir());
    code = s.restore ? restoreCommand(s.root, deps) : run(s, deps);
  }
  // Workers may still be running: end without tearing down the statics they use.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace yd
