#pragma once
// The console tool's terminal.
namespace yd {

// Makes standard output take UTF-8 text as it is.
void prepareConsole();
// True when standard output is a terminal, where progress redraws one line.
bool stdoutIsTerminal();

}  // namespace yd
