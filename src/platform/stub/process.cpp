// Stand-in for a platform whose process start is not in this tree yet.
#include "platform/process.h"

#include "core/failure.h"

namespace yd {

void startProcess(const std::string& program, const std::vector<std::string>&, const std::string&) {
  throw failure("start " + program + ": not supported by this build");
}

}  // namespace yd
