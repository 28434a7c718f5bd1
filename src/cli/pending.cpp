// Stands in for update.cpp until the update logic is part of the build.
#include <cstdio>

#include "cli/cli.h"

namespace yd {

int updateCommand(const cliArgs&) {
  std::fputs("yarrowdune-cli: update is not part of this build\n", stderr);
  return 2;
}

int restoreCommand(const cliArgs&) {
  std::fputs("yarrowdune-cli: restore is not part of this build\n", stderr);
  return 2;
}

}  // namespace yd
