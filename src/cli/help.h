#pragma once
// The console tool's help: per command its usage lines, what it does, every
// option with what it does and its default, and an example, printed for
// `COMMAND --help`; `--help` alone prints every command's usage lines (the
// README's synopsis repeats them) and a sentence on each.
#include <string>
#include <vector>

namespace yd {

struct optionHelp {
  std::string option;     // as the usage lines spell it: "--dir DIR"
  std::string text;       // what it does
  std::string byDefault;  // "required", or "default: ..." (what happens without it)
};

struct commandHelp {
  std::string name;
  std::string summary;  // one sentence
  std::string usage;    // its usage lines, each "  yarrowdune-cli NAME ...\n"
  std::vector<optionHelp> options;
  std::vector<std::string> examples;  // whole command lines
};

// Every command's help, in the order an operator meets them. The defaults
// that a build fixes (server, portal, key) are this build's.
const std::vector<commandHelp>& commandHelps();

// "usage:" and every command's usage lines, for `--help` and a usage error.
std::string toolUsage();
// toolUsage(), then each command with its summary and where to read more.
std::string toolHelp();
// The text `NAME --help` prints.
std::string commandHelpText(const commandHelp& command);

}  // namespace yd
