#pragma once
// The log for support of what a test runs, read back from a real file.
#include <functional>
#include <string>

#include "core/server/launcher_log.h"
#include "temp_dir.h"

namespace yd::testing {

inline std::string logOf(const tempDir& dir, const std::function<void()>& f) {
  const std::string path = dir.at("support.log");
  openLog(path, {});
  f();
  closeLog();
  return slurp(path);
}

}  // namespace yd::testing
