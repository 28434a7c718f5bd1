/*
 * Keeps one process-wide log behind logMutex, to which logLine appends stamped entries at a
 * tracked offset, rotating first when an entry would pass logLimit. openLog closes an earlier log
 * before it installs the new one. A failure while opening, writing or closing empties the shared
 * state, and the report runs only after the lock is released, so it may call the log functions
 * itself.
 */
#include "core/server/launcher_log.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/base/thread_safety.h"
#include "platform/files.h"

namespace yd {

namespace {

struct openedLog {
  std::string path;
  std::unique_ptr<stagingFile> file;
  uint64_t size = 0;
  std::function<void(const std::string&)> report;
};

guardMutex logMutex;
openedLog current YD_GUARDED_BY(logMutex);

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Keys travel as 64 hexadecimal digits (a public key after "ed25519:", a
// signing secret after "ed25519-secret:"); no run that long is needed to
// read a log, so every one is left out, whatever named it.
std::string withoutKeys(const std::string& text) {
  constexpr size_t keyDigits = 64;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size() && isHex(text[end])) ++end;
    // The whole run is measured first, so 64 or more digits become a single marker, while a
    // 32-digit MD5 is copied unchanged.
    if (end - i >= keyDigits) {
      out += "[key left out]";
    } else {
      out.append(text, i, end - i);
      if (end < text.size()) out += text[end];
      // Steps past the character just copied; at the end of the text this passes size, which ends
      // the loop.
      ++end;
    }
    i = end;
  }
  return out;
}

std::string stamp() {
  using namespace std::chrono;
  auto now = floor<milliseconds>(system_clock::now());
  sys_days day = floor<days>(now);
  year_month_day ymd(day);
  hh_mm_ss hms(now - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%03dZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()), int(hms.subseconds().count()));
  return text;
}

void openFile(openedLog& log) {
  log.file = std::make_unique<stagingFile>(log.path);
  log.size = log.file->openedSize();
}

// Moves the full file to "<path>.1" and starts an empty one.
void rotate(openedLog& log) {
  log.file->sync();
  // Released before the rename, as Windows can refuse to rename an open file. openFile then sets
  // size afresh.
  log.file.reset();
  renameFile(log.path, log.path + ".1");
  openFile(log);
}

// A log that failed is dropped; what to tell comes back for the caller to
// report once the lock is released.
std::function<void()> dropped(openedLog& log, const std::string& why) {
  // Moved out first, because resetting the log would destroy the callback.
  auto report = std::move(log.report);
  log = openedLog{};
  if (!report) return {};
  return [report = std::move(report), why] { report(why); };
}

}  // namespace

void openLog(const std::string& path, std::function<void(const std::string&)> report) {
  // closeLog takes logMutex itself, so it runs before the lock below; its failure goes to the
  // earlier log's report.
  closeLog();
  std::function<void()> tell;
  {
    guardLock lock(logMutex);
    current = openedLog{path, nullptr, 0, std::move(report)};
    try {
      openFile(current);
      if (current.size >= logLimit) rotate(current);
    } catch (const failure& f) {
      tell = dropped(current, f.text());
    }
  }
  if (tell) tell();
}

void logLine(const std::string& text) {
  std::function<void()> tell;
  {
    guardLock lock(logMutex);
    if (!current.file) return;
    std::string entry = stamp() + " ";
    for (char c : withoutKeys(text)) {
      entry += c;
      if (c == '\n') entry += "    ";
    }
    entry += '\n';
    try {
      // An empty file is not rotated, even for an entry above the limit: that would only replace
      // the older lines with nothing.
      if (current.size > 0 && current.size + entry.size() > logLimit) rotate(current);
      current.file->writeAt(current.size, entry);
      current.size += entry.size();
    } catch (const failure& f) {
      tell = dropped(current, f.text());
    }
  }
  if (tell) tell();
}

void closeLog() {
  std::function<void()> tell;
  {
    guardLock lock(logMutex);
    if (!current.file) return;
    try {
      current.file->sync();
      current = openedLog{};
    } catch (const failure& f) {
      tell = dropped(current, f.text());
    }
  }
  if (tell) tell();
}

std::string loggedURL(const std::string& url) {
  size_t scheme = url.find("://");
  size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", from);
  size_t user = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (user == std::string::npos || user < from) return url;
  return url.substr(0, from) + url.substr(user + 1);
}

std::string logBeside(const std::string& settingsFile) { return join(dirName(settingsFile), "launcher.log"); }

}  // namespace yd
