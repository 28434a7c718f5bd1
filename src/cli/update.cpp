#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/server/launcher_log.h"
#include "core/base/quote.h"
#include "core/base/status.h"
#include "core/server/advice.h"
#include "core/server/byte_budget.h"
#include "core/server/channel.h"
#include "core/server/signed_manifest.h"
#include "core/update/restore_original.h"
#include "core/update/prepare.h"
#include "core/update/preload_announced.h"
#include "core/base/utc_text.h"
#include "core/server/patch_server.h"
#include <optional>
#include "platform/console.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/http.h"

namespace yd {

namespace {

// Status lines print one per line; on a terminal the progress redraws one
// line in place, which the next status line then replaces. What the server
// sent (blob names, its message, its errors) prints with control characters
// escaped, so that it cannot drive the terminal.
void pointStatusAtConsole() {
  static bool terminal = stdoutIsTerminal();
  static bool pending = false;  // a progress line is on screen without a line break
  say = [](const std::string& text) {
    logLine(text);
    std::printf("%s%s\n", pending ? "\r\033[K" : "", printable(text).c_str());
    pending = false;
    std::fflush(stdout);
  };
  static std::string speed;
  downloadSpeed = [](const std::string& text) { speed = text; };
  progress = [](const std::string& text, double) {
    if (!terminal || text.empty()) return;
    std::printf("\r\033[K%s%s", printable(text).c_str(), speed.empty() ? "" : ("  (" + speed + ")").c_str());
    pending = true;
    std::fflush(stdout);
  };
}

std::string folderOption(const std::vector<std::pair<std::string, std::string>>& opts, bool& test) {
  std::string dir;
  for (auto& [k, v] : opts) {
    if (k == "--dir") dir = v;
    if (k == "--server") {
      // Paths are appended to it: "https://host/" would request "//launcher/...".
      server = v;
      while (!server.empty() && server.back() == '/') server.pop_back();
    }
    if (k == "--portal") portal = v;
    if (k == "--key") manifestKey = v;
    if (k == "--test") test = true;
  }
  return dir;
}

// update --preload: once the folder is on the current build, the announced
// next build's blobs, with the current build left as it is.
void preloadCommand(const std::string& dir, const Manifest& current) {
  std::string line = preloadAnnounced(
      dir, current.Build, fetchControl{{}, downloadsPaused, serverSpeaksHttp2()},
      [](const announcedBuild& a) { say("Pre-loading " + a.name + "..."); },
      [](int64_t at) { return at > 0 ? "ready for release on " + utcText(at) : std::string("ready for release"); });
  say(line.empty() ? "No next build is announced to pre-load" : line);
}

}  // namespace

int updateCommand(const cliArgs& args) {
  std::vector<std::pair<std::string, std::string>> opts;
  if (!parseOptions(args,
                    {"--dir", "--server", "--portal", "--key", "--limit-rate", "--cacert", "--channel", "--log"},
                    {"--test", "--repair", "--preload"}, opts))
    return 2;
  bool test = false, repair = false, preload = false;
  std::string dir = folderOption(opts, test), logFile;
  for (auto& [k, v] : opts) {
    repair = repair || k == "--repair";
    preload = preload || k == "--preload";
    if (k == "--log") logFile = v;
    if (k == "--channel") {
      if (std::string why = channelProblem(v); !why.empty()) {
        std::fprintf(stderr, "yarrowdune-cli update: --channel: %s\n", printable(why).c_str());
        return 2;
      }
      setUpdateChannel(v);
    }
    if (k == "--cacert") {
      // Checked now: a file that cannot serve fails before anything is fetched.
      std::string why = trustCertificates(v);
      if (!why.empty()) {
        std::fprintf(stderr, "yarrowdune-cli update: --cacert: %s\n", printable(why).c_str());
        return 2;
      }
    }
    if (k != "--limit-rate") continue;
    try {
      downloadBudget.setRate(parseRate(v));
    } catch (const failure& f) {
      std::fprintf(stderr, "yarrowdune-cli update: --limit-rate: %s\n", printable(f.what()).c_str());
      return 2;
    }
  }
  if (dir.empty()) {
    std::fputs("yarrowdune-cli update: --dir is required\n", stderr);
    return 2;
  }
  if (server.empty()) {  // a build for the operator's tools alone carries no realm
    std::fputs("yarrowdune-cli update: this build has no patch server: give --server URL\n", stderr);
    return 2;
  }
  if (!manifestKey.empty() && parsePublicKey(manifestKey).empty()) {
    std::fputs("yarrowdune-cli update: --key takes a public key as keygen prints it (ed25519: and 64 hexadecimal "
               "digits)\n",
               stderr);
    return 2;
  }
  if (!manifestKey.empty()) manifestKey = publicKeyText(parsePublicKey(manifestKey));  // one spelling per key
  pointStatusAtConsole();
  startToolLog("update", logFile);
  logLine(std::string(repair ? "repair" : "update") + " of " + absolutePath(dir) + " from " + loggedURL(server));
  try {
    folderLock lock(dir);
    Manifest current;
    prepare(dir, test, /*selfUpdating=*/false, &current, repair);
    logLine("outcome: up to date");
    if (preload) preloadCommand(dir, current);
    return 0;
  } catch (const failure& f) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", printable(f.what()).c_str());
    // The same plain-words line the launcher's page shows beside it.
    std::string advice = adviceFor(f.what(), hostOf(server));
    if (!advice.empty()) std::fprintf(stderr, "%s\n", printable(advice).c_str());
    logLine("outcome: failed: " + f.text());
    if (!advice.empty()) logLine("advice: " + advice);
    return 1;
  }
}

int restoreCommand(const cliArgs& args) {
  std::vector<std::pair<std::string, std::string>> opts;
  if (!parseOptions(args, {"--dir"}, {}, opts)) return 2;
  bool test = false;
  std::string dir = folderOption(opts, test);
  if (dir.empty()) {
    std::fputs("yarrowdune-cli restore: --dir is required\n", stderr);
    return 2;
  }
  try {
    folderLock lock(dir);
    restoreOriginal(dir);
    std::puts("Original client restored. Start Wow-64_Patched.exe as before.");
    return 0;
  } catch (const failure& f) {
    std::fprintf(stderr, "%s\n", printable(f.what()).c_str());
    return 1;
  }
}

}  // namespace yd
