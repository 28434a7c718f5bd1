// yarrowdune-cli: the update without a window, and the realm operators' tools.
#include <cstdio>
#include <map>
#include <string>

#include "cli/cli.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

const char* const usage =
    "usage:\n"
    "  yarrowdune-cli update --dir DIR [--server URL] [--portal HOST] [--key TEXT] [--test] [--repair]\n"
    "  yarrowdune-cli restore --dir DIR\n"
    "  yarrowdune-cli publish --out DIR --build-config FILE [--blob FILE[=NAME]]... [--exe FILE]\n"
    "                         [--launcher FILE] [--message TEXT] [--sign KEYFILE [--expires DAYS] [--previous-key KEY]]\n"
    "  yarrowdune-cli publish --refresh --out DIR --sign KEYFILE [--expires DAYS] [--previous-key KEY]\n"
    "  yarrowdune-cli keys --out DIR --root KEYFILE [--new-root KEYFILE] [--release KEY]... [--expires DAYS]\n"
    "  yarrowdune-cli verify --dir DIR [--deep [all]]\n"
    "  yarrowdune-cli keygen --out KEYFILE\n";

}  // namespace

int main(int argc, char** argv) {
  yd::restrictLibrarySearch();
  yd::prepareConsole();
  const std::map<std::string, int (*)(const yd::cliArgs&)> commands = {
      {"update", yd::updateCommand},
      {"restore", yd::restoreCommand},
      {"publish", yd::publishCommand},
      {"verify", yd::verifyCommand},
      {"keygen", yd::keygenCommand},
      {"keys", yd::keysCommand},
  };
  if (argc < 2 || !commands.count(argv[1])) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::vector<std::string> args = yd::programArguments(argc, argv);
  return commands.at(argv[1])(yd::cliArgs(args.begin() + 1, args.end()));
}
