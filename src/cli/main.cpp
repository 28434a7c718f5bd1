// yarrowdune-cli: the update without a window, and the realm operators' tools.
#include <cstdio>
#include <map>
#include <string>

#include "cli/cli.h"
#include "core/base/build_settings.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

struct command {
  int (*run)(const yd::cliArgs&);
  const char* usage;  // its lines of the usage text
};

const std::map<std::string, command>& commands() {
  static const std::map<std::string, command> all = {
      {"update",
       {yd::updateCommand,
        "  yarrowdune-cli update --dir DIR [--server URL] [--portal HOST] [--key TEXT] [--test] [--repair]\n"
        "                       [--limit-rate RATE] [--cacert FILE]\n"}},
      {"restore", {yd::restoreCommand, "  yarrowdune-cli restore --dir DIR\n"}},
      {"publish",
       {yd::publishCommand,
        "  yarrowdune-cli publish --out DIR --build-config FILE [--blob FILE[=NAME]]... [--exe FILE]\n"
        "                         [--launcher FILE] [--message TEXT] [--mirror URL]... [--cache DIR] [--jobs N]\n"
        "                         [--sign KEYFILE [--expires DAYS | --no-expiry] [--previous-key KEY]]\n"
        "  yarrowdune-cli publish --refresh --out DIR --sign KEYFILE [--expires DAYS | --no-expiry]\n"}},
      {"prune", {yd::pruneCommand, "  yarrowdune-cli prune --out DIR --keep N [--dry-run]\n"}},
      {"verify", {yd::verifyCommand, "  yarrowdune-cli verify --dir DIR [--deep [all]]\n"}},
      {"keygen", {yd::keygenCommand, "  yarrowdune-cli keygen --out KEYFILE\n"}},
      {"keys",
       {yd::keysCommand,
        "  yarrowdune-cli keys --out DIR --root KEYFILE [--new-root KEYFILE] [--release KEY]... [--expires DAYS]\n"}},
  };
  return all;
}

// The commands in the order an operator meets them.
const char* const order[] = {"update", "restore", "publish", "prune", "verify", "keygen", "keys"};

std::string usage() {
  std::string text = "usage:\n";
  for (const char* name : order) text += commands().at(name).usage;
  text += "  yarrowdune-cli --help | --version\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  yd::restrictLibrarySearch();
  yd::prepareConsole();
  std::string first = argc >= 2 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("yarrowdune-cli %s\n", yd::version.c_str());
    return 0;
  }
  auto it = commands().find(first);
  if (it == commands().end()) {
    std::fputs(usage().c_str(), stderr);
    return 2;
  }
  std::vector<std::string> args = yd::programArguments(argc, argv);
  try {
    return it->second.run(yd::cliArgs(args.begin() + 1, args.end()));
  } catch (const yd::helpRequested&) {
    std::printf("usage:\n%s", it->second.usage);
    return 0;
  }
}
