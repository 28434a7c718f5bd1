// A stand-in for the launcher around the real self-update: it takes its own
// arguments as the launcher does, runs selfUpdate on a manifest from the
// environment, and writes a report. Its server build is this same program
// with bytes appended, so the build it starts reports too and can update
// again.
//
// Environment: YD_STANDIN_SERVER (base URL), YD_STANDIN_LAUNCHER and
// YD_STANDIN_MD5 (the manifest's Launcher and LauncherMD5; YD_STANDIN_SHA256
// and YD_STANDIN_SIZE, when set, its LauncherSHA256 and LauncherSize), YD_STANDIN_REPORTS
// (a folder). The report is REPORTS/<MD5 of this run's own file>, NUL-ended
// fields: the outcome ("replaced", "unchanged" or "failed: " and the text),
// the count and texts of what it said, the count and texts of its arguments.
//
// YD_STANDIN_STOP_AT names a step of the replacement where the run ends
// without a report: YD_STANDIN_STOP "kill" ends it there on the spot, "close"
// ends it as the launcher's window close does, which waits for the client
// file writes in progress.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "core/base/build_settings.h"
#include "core/base/md5.h"
#include "core/base/paths.h"
#include "core/base/status.h"
#include "core/server/manifest.h"
#include "core/server/patch_server.h"
#include "core/update/client_writes.h"
#include "core/update/self_update.h"
#include "core/update/storage_patch.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void field(std::string& out, const std::string& s) { out += s + '\0'; }

void fields(std::string& out, const std::vector<std::string>& list) {
  field(out, std::to_string(list.size()));
  for (const std::string& s : list) field(out, s);
}

bool stopping = false;

void stopAt(const char* step) {
  using namespace std::chrono_literals;
  if (stopping) {
    std::this_thread::sleep_for(60s);  // the close ends the process meanwhile
    return;
  }
  if (env("YD_STANDIN_STOP_AT") != step) return;
  stopping = true;
  if (env("YD_STANDIN_STOP") == "kill") std::_Exit(9);
  std::thread([] {
    yd::clientFileWrites().closeAndWait();
    std::_Exit(0);
  }).detach();
  // Time for a close that does not wait to end the process here.
  std::this_thread::sleep_for(500ms);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = yd::programArguments(argc, argv);
  yd::launcherArgs = args;
  yd::server = env("YD_STANDIN_SERVER");
  yd::retryPause = std::chrono::milliseconds(20);
  std::vector<std::string> said;
  yd::say = [&](const std::string& text) { said.push_back(text); };
  yd::selfUpdateStep = stopAt;
  yd::Manifest man;
  man.Launcher = env("YD_STANDIN_LAUNCHER");
  man.LauncherMD5 = env("YD_STANDIN_MD5");
  man.LauncherSHA256 = env("YD_STANDIN_SHA256");
  man.LauncherSize = env("YD_STANDIN_SIZE").empty() ? 0 : std::stoll(env("YD_STANDIN_SIZE"));
  man.Signed = man.LauncherSize > 0;  // only a signed manifest's size bounds the download

  try {
    // Named before selfUpdate may put another build under this name.
    std::string report = yd::join(env("YD_STANDIN_REPORTS"), yd::md5sum(yd::readFile(yd::exePath())));
    std::string outcome;
    try {
      // As an update check does first: what an earlier run left is removed.
      yd::removeLeftovers(yd::dirName(yd::exePath()));
      outcome = yd::selfUpdate(man) ? "replaced" : "unchanged";
    } catch (const std::exception& e) {
      outcome = std::string("failed: ") + e.what();
    }
    std::string out;
    field(out, outcome);
    fields(out, said);
    fields(out, args);
    yd::writeFile(report, out);
  } catch (const std::exception&) {
    return 2;
  }
  return 0;
}
