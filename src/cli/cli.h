#pragma once
// The console tool's subcommands. Each takes the arguments after its name and
// returns the exit code; usage errors and failures go to standard error.
#include <string>
#include <vector>

namespace yd {

using cliArgs = std::vector<std::string>;

int updateCommand(const cliArgs& args);
int restoreCommand(const cliArgs& args);
int publishCommand(const cliArgs& args);
int verifyCommand(const cliArgs& args);
int keygenCommand(const cliArgs& args);
int pruneCommand(const cliArgs& args);
int keysCommand(const cliArgs& args);
int mirrorsCommand(const cliArgs& args);

// Thrown by parseOptions for "--help" or "-h" where an option belongs: the
// tool then prints the command's help to standard output and exits 0.
struct helpRequested {};

// "--expires DAYS" of `command`: a whole number of days above 0 (or 0 itself
// with `zeroIsNever`), or false after saying so on standard error.
bool parseDays(const std::string& command, const std::string& text, int& days, bool zeroIsNever = false);

// --log FILE of `command`: appends the log for support to FILE (nothing for
// ""). A log that cannot be written is told once on standard error and
// stops nothing.
void startToolLog(const std::string& command, const std::string& path);

// Reads "--name value" options; flags listed in `flags` take no value.
// Returns false and prints a usage error for anything else.
bool parseOptions(const cliArgs& args, const std::vector<std::string>& valued, const std::vector<std::string>& flags,
                  std::vector<std::pair<std::string, std::string>>& out);

}  // namespace yd
