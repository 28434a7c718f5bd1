#include "cli/help.h"

namespace yd {

namespace {

// Descriptions start in this column and wrap before `width`, as GNU tools
// lay out their option lists.
constexpr size_t column = 24, width = 100;

// `text` broken at spaces into lines of at most `width` columns, the first
// continuing a line already `used` columns long, the others indented to
// `indent`. A word longer than a line stands alone.
std::string wrapped(const std::string& text, size_t used, size_t indent) {
  std::string out;
  size_t at = used, i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(i, end - i);
    if (!out.empty()) {
      if (at + 1 + word.size() > width) {
        out += '\n';
        out.append(indent, ' ');
        at = indent;
      } else {
        out += ' ';
        ++at;
      }
    }
    out += word;
    at += word.size();
    i = end + 1;
  }
  return out;
}

// "  NAME" padded to `column`, then `text`; a name too long for its column
// puts the text on the next line.
std::string entry(const std::string& name, const std::string& text) {
  std::string line = "  " + name;
  if (line.size() + 2 > column) {
    line += "\n";
    line.append(column, ' ');
  } else {
    line.append(column - line.size(), ' ');
  }
  line += wrapped(text, column, column);
  line += '\n';
  return line;
}

}  // namespace

std::string toolUsage() {
  std::string text = "usage:\n";
  for (const commandHelp& c : commandHelps()) text += c.usage;
  text += "  yarrowdune-cli --help | --version\n";
  text += "  yarrowdune-cli COMMAND --help\n";
  return text;
}

std::string toolHelp() {
  std::string text =
      toolUsage() + "\nThe update of a game client without a window, and the realm operator's tools.\n\n";
  text += "Commands:\n";
  for (const commandHelp& c : commandHelps()) text += entry(c.name, c.summary);
  text += entry("--help, -h", "prints this help and ends");
  text += entry("--version", "prints the tool's version and ends");
  text += '\n';
  text += wrapped(
      "`yarrowdune-cli COMMAND --help` (or -h) describes each option of COMMAND with its default, "
      "and gives an example.",
      0, 0);
  text += '\n';
  return text;
}

std::string commandHelpText(const commandHelp& command) {
  std::string text = "usage:\n" + command.usage + "\n";
  text += wrapped(command.summary, 0, 0);
  text += "\n\nOptions:\n";
  for (const optionHelp& o : command.options) text += entry(o.option, o.text + " (" + o.byDefault + ")");
  text += entry("--help, -h", "prints this help and ends");
  text += command.examples.size() == 1 ? "\nExample:\n" : "\nExamples:\n";
  for (const std::string& e : command.examples) text += "  " + e + "\n";
  return text;
}

}  // namespace yd
