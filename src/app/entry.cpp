#include "app/entry.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/update/self_update.h"
#include "core/update/startup.h"
#include "platform/process.h"

namespace yd {

void launcherMain(int argc, char** argv, const launcherDeps& deps) {
  std::vector<std::string> args = programArguments(argc, argv);
  launcherArgs = args;
  startup s = settle(args, exeDir());
  int code = s.restore ? restoreCommand(s.root, deps) : run(s, deps);
  // Workers may still be running: end without tearing down the statics they use.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace yd
