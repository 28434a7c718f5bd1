#pragma once
// The log for support: time-stamped lines appended to one file, from any
// thread, so that a player (or an operator) can hand over what happened
// after the window has closed. Nothing is written while no log is open, so
// code that logs needs no switch of its own.
//
// Never hand it a password or a command line: the file is what people send
// to others when asking for help. Keys (any run of 64 or more hexadecimal
// digits) are left out of every line here, as messages name them.
#include <cstdint>
#include <functional>
#include <string>

namespace yd {

// The file keeps at most this many bytes; older lines move to
// "<file>.1" (replacing an earlier one), so the two hold the last 2 MiB.
constexpr uint64_t logLimit = 1 << 20;

// Starts appending to `path` (created when missing), closing a log open
// before. A log that cannot be opened or written is left alone from then on:
// `report` gets its failure's text once, outside the log's lock, and the
// caller goes on as without a log.
void openLog(const std::string& path, std::function<void(const std::string& why)> report);

// Appends "2027-01-03 00:27:19.123Z <text>" and a line break; a line break
// inside `text` continues the same entry, indented. Safe from any thread; nothing
// when no log is open.
void logLine(const std::string& text);

// Flushes and closes the log; logLine does nothing afterwards.
void closeLog();

// `url` as a log may show it: without a "user:password@" before its host.
std::string loggedURL(const std::string& url);

// "launcher.log" in the folder of `settingsFile` (launcher.json).
std::string logBeside(const std::string& settingsFile);

}  // namespace yd
