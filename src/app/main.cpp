// The launcher's entry: settle the game folder, then either the restore
// command or the window.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/wiring.h"
#include "core/self_update.h"
#include "core/startup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = yd::programArguments(argc, argv);
  yd::launcherArgs = args;
  yd::startup s = yd::settle(args, yd::exeDir());
  yd::launcherDeps deps = yd::launcherWiring();
  int code = s.restore ? yd::restoreCommand(s.root, deps) : yd::run(s, deps);
  // Workers may still be running: end without tearing down the statics they use.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
