#pragma once
// Starting another program without waiting for it.
#include <string>
#include <vector>

namespace yd {

// Starts `program` with `args` (not including the program name), in
// `workingDir` (empty: the current one), with the launcher's environment and
// the standard streams on the null device. Raises a failure with the
// system's text when it cannot be started. Every argument arrives whole.
void startProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workingDir);

}  // namespace yd
