// The page commands.
#include <exception>

#include "app/shell.h"
#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/server/byte_budget.h"
#include "core/server/channel.h"
#include "core/update/startup.h"
#include "platform/files.h"

namespace yd {

namespace {

// A path pasted from the file manager may come with spaces and quotes around it.
std::string trimFolder(std::string dir) {
  const char* space = " \t\n\v\f\r";
  size_t first = dir.find_first_not_of(space);
  if (first == std::string::npos) return "";
  dir = dir.substr(first, dir.find_last_not_of(space) - first + 1);
  first = dir.find_first_not_of('"');
  if (first == std::string::npos) return "";
  return dir.substr(first, dir.find_last_not_of('"') - first + 1);
}

// What Save says of a folder before it saves it; "" when it may be saved.
std::string folderProblem(const std::string& dir) {
  if (!fileExists(join(dir, ".build.info")))
    return "That folder has no .build.info: pick the World of Warcraft folder (the one with Wow-64.exe).";
  return "";
}

}  // namespace

std::string shell::chooseFolder(void* window, std::string start) {
  // The picker's own loop may run another call of this command meanwhile.
  if (choosingFolder || !deps.pickFolder) return "";
  start = trimFolder(std::move(start));
  if (start.empty() || !isDirectory(start)) start = root.get();
  choosingFolder = true;
  std::string chosen;
  try {
    chosen = deps.pickFolder(window, start);
  } catch (...) {
    choosingFolder = false;
    throw;
  }
  choosingFolder = false;
  return chosen;
}

std::string shell::setFolder(std::string dir) {
  dir = trimFolder(std::move(dir));
  if (std::string problem = folderProblem(dir); !problem.empty()) return problem;
  try {
    writeGameFolder(cfgPath, dir);
  } catch (const failure& e) {
    return "Cannot save the setting: " + e.text();
  }
  {
    std::lock_guard lock(folderLock);
    root.set(dir);
    ++folderChanges;
    ready = false;  // nothing has checked the new folder yet
  }
  logLine("game folder " + dir);
  start(&shell::check);
  return "";
}

void shell::play() {
  // The folder and executable that the last check accepted, taken together
  // here: a folder change after this press does not change what starts.
  std::string folder, exeMD5;
  {
    std::lock_guard lock(folderLock);
    if (!ready) return;
    folder = root.get();
    exeMD5 = checkedExeMD5;
  }
  deps.startWorker([self = shared_from_this(), folder, exeMD5] { self->playWorker(folder, exeMD5); });
}

std::string shell::restoreClient() {
  // The restore holds `busy` for its whole run, the same claim an update
  // makes, so a restore and an update never work on the client files at once.
  bool idle = false;
  if (!busy.compare_exchange_strong(idle, true)) return "Wait until the update is done.";
  std::string msg;
  try {
    deps.restore(root.get());
  } catch (const std::exception& e) {
    msg = messageOf(e);
  }
  logLine(msg.empty() ? "original client restored" : "restore failed: " + msg);
  if (msg.empty()) {
    ready = false;
    eval("setError",
         "Original client restored: start Wow-64_Patched.exe to play without the launcher, or press \xE2\x9F\xB3"
         " to update "
         "again.");
  }
  busy = false;
  return msg;
}

std::string shell::setDownloadLimit(std::string text) {
  const char* space = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(space);
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(space) - first + 1);
  uint64_t rate = 0;
  try {
    rate = parseRate(text);
  } catch (const failure& e) {
    return e.text();
  }
  if (rate == 0) text.clear();  // "0" is no limit, as with curl
  try {
    writeDownloadLimit(cfgPath, text);
  } catch (const failure& e) {
    return "Cannot save the setting: " + e.text();
  }
  downloadLimit.set(text);
  // A running update slows down or speeds up with its next bytes.
  downloadBudget.setRate(rate);
  return "";
}

std::string shell::setChannel(std::string text) {
  const char* space = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(space);
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(space) - first + 1);
  if (!text.empty())
    if (std::string why = channelProblem(text); !why.empty()) return "Test builds: " + why + ".";
  try {
    writeChannel(cfgPath, text);
  } catch (const failure& e) {
    return "Cannot save the setting: " + e.text();
  }
  channel.set(text);
  setUpdateChannel(text);
  eval("showChannel", text);
  return "";
}

void exposeCommands(hostBridge& bridge, webview& host, const std::shared_ptr<shell>& s) {
  void* window = host.nativeHandle();
  bridge.bind("drag", [s, window] { s->deps.dragWindow(window); });
  bridge.bind("minimize", [s, window] { s->deps.minimizeWindow(window); });
  bridge.bind("quit", [&host] { host.terminate(); });
  bridge.bind("openUrl", [s](const std::string& u) { s->deps.openURL(u); });
  bridge.bind("openLogFolder", [s] {
    if (s->deps.openFolder) s->deps.openFolder(dirName(s->cfgPath));
  });
  bridge.bind("refresh", [s] {
    s->start(&shell::refresh);
    s->start(&shell::check);
  });
  bridge.bind("play", [s] { s->play(); });
  bridge.bind("getFolder", [s] { return s->root.get(); });
  bridge.bind("setFolder", [s](const std::string& dir) { return s->setFolder(dir); });
  bridge.bind("restoreClient", [s] { return s->restoreClient(); });
  bridge.bind("getDownloadLimit", [s] { return s->downloadLimit.get(); });
  bridge.bind("setDownloadLimit", [s](const std::string& text) { return s->setDownloadLimit(text); });
  // Returns at once; a running update or restore makes it do nothing.
  bridge.bind("repair", [s] { s->start(&shell::repair); });
  bridge.bind("getChannel", [s] { return s->channel.get(); });
  bridge.bind("setChannel", [s](const std::string& text) { return s->setChannel(text); });
  // The download sees either within a piece of its bytes.
  bridge.bind("pause", [s] {
    s->paused = true;
    s->taskbar.paused(true);
  });
  bridge.bind("resume", [s] {
    s->paused = false;
    s->taskbar.paused(false);
  });
  bridge.bindModal("chooseFolder", [s, window](const std::string& start) { return s->chooseFolder(window, start); });
  // Says what Save would say of a folder, saving nothing.
  bridge.bind("checkFolder", [](const std::string& dir) { return folderProblem(trimFolder(dir)); });
}

}  // namespace yd
