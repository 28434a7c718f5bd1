// The launcher's entry: settle the game folder, then either the restore
// command or the window.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/wiring.h"
#include "core/startup.h"

int main(int argc, char** argv) {
  yd::startup s = yd::settle(std::vector<std::string>(argv + 1, argv + argc), yd::exeDir());
  yd::launcherDeps deps = yd::launcherWiring();
  int code = s.restore ? yd::restoreCommand(s.root, deps) : yd::run(s, deps);
  // Workers may still be running: end without tearing down the statics they use.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
