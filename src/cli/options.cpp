/*
 * Splits a command's arguments into option and value pairs and reads day counts, printing the
 * complaint itself when it returns false, so callers just end with 2. Pairs keep the order of the
 * command line and repeats are kept, which leaves it to the command whether the last one wins or
 * all count.
 */
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "cli/cli.h"

namespace yd {

bool parseOptions(const cliArgs& args, const std::vector<std::string>& valued, const std::vector<std::string>& flags,
                  std::vector<std::pair<std::string, std::string>>& out) {
  auto has = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") throw helpRequested{};
    if (has(flags, a)) {
      out.emplace_back(a, "");
    } else if (has(valued, a) && i + 1 < args.size()) {
      // The next word is taken whatever it looks like: in "--out --help" the value is "--help" and
      // no help is shown.
      out.emplace_back(a, args[++i]);
    } else {
      std::fprintf(stderr, "yarrowdune-cli: unexpected argument %s\n", a.c_str());
      return false;
    }
  }
  return true;
}

bool parseDays(const std::string& command, const std::string& text, int& days, bool zeroIsNever) {
  size_t used = 0;
  try {
    days = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole text must be a number: "30" is read to its end, while "7d" stops after 1 of 2
  // characters and is refused. days may have been written even then, so callers must not use it
  // after false.
  if (used == text.size() && (days > 0 || (zeroIsNever && days == 0))) return true;
  if (zeroIsNever)
    std::fprintf(stderr, "yarrowdune-cli %s: --expires takes a number of days (0: never)\n", command.c_str());
  else
    std::fprintf(stderr, "yarrowdune-cli %s: --expires takes a number of days above 0\n", command.c_str());
  return false;
}

}  // namespace yd
