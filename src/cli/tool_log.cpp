#include <cstdio>

#include "cli/cli.h"
#include "core/base/build_settings.h"
#include "core/server/launcher_log.h"
#include "core/base/quote.h"
#include "platform/files.h"

namespace yd {

void startToolLog(const std::string& command, const std::string& path) {
  if (path.empty()) return;
  openLog(absolutePath(path), [](const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "warning: the log cannot be written: %s\n", printable(why).c_str());
  });
  // The command alone: its options may name key files and keys.
  logLine("yarrowdune-cli " + version + " " + command);
}

}  // namespace yd
