#pragma once
// Running a test's child program to its end, one file per platform.
#include <string>
#include <vector>

namespace yd::testing {

// Runs `program` with `args` (after the program name) and waits up to a
// minute for it to end; its exit code. Throws a failure when it cannot start
// or does not end.
int runToEnd(const std::string& program, const std::vector<std::string>& args);

// Sets a variable of this process's environment, which children inherit.
void setEnv(const std::string& name, const std::string& value);

}  // namespace yd::testing
