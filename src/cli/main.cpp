// yarrowdune-cli: the update without a window, and the realm operators' tools.
#include <cstdio>
#include <map>
#include <string>

#include "cli/cli.h"
#include "cli/help.h"
#include "core/base/build_settings.h"
#include "core/server/launcher_log.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

const std::map<std::string, int (*)(const yd::cliArgs&)>& commands() {
  static const std::map<std::string, int (*)(const yd::cliArgs&)> all = {
      {"update", yd::updateCommand}, {"restore", yd::restoreCommand}, {"publish", yd::publishCommand},
      {"prune", yd::pruneCommand},   {"verify", yd::verifyCommand},   {"keygen", yd::keygenCommand},
      {"keys", yd::keysCommand},     {"mirrors", yd::mirrorsCommand},
  };
  return all;
}

// Gives nullptr for a word without an entry; main asks only for words it has already found in
// commands().
const yd::commandHelp* helpOf(const std::string& name) {
  for (const yd::commandHelp& c : yd::commandHelps())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  yd::restrictLibrarySearch();
  yd::prepareConsole();
  std::string first = argc >= 2 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::fputs(yd::toolHelp().c_str(), stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("yarrowdune-cli %s\n", yd::version.c_str());
    return 0;
  }
  auto it = commands().find(first);
  // A call without arguments ends here too: first is then empty, which is no command word. Usage
  // goes to standard error with code 2, while help that was asked for goes to standard output with
  // 0.
  if (it == commands().end()) {
    std::fputs(yd::toolUsage().c_str(), stderr);
    return 2;
  }
  std::vector<std::string> args = yd::programArguments(argc, argv);
  try {
    // The list starts with the command word, which is skipped: for "keys --out DIR" the command
    // receives --out and DIR.
    int code = it->second(yd::cliArgs(args.begin() + 1, args.end()));
    yd::closeLog();  // a --log's last lines, flushed and checked
    return code;
  } catch (const yd::helpRequested&) {
    // parseOptions throws from inside the running command, so --help after a command word arrives
    // here and ends with 0, not as a wrong option.
    std::fputs(yd::commandHelpText(*helpOf(first)).c_str(), stdout);
    return 0;
  }
}
