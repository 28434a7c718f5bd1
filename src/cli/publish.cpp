#include "core/tools/publish.h"

#include <chrono>
#include <cstdio>

#include "cli/cli.h"
#include "core/base/failure.h"
#include "core/base/ed25519.h"
#include "core/server/launcher_log.h"
#include "core/base/paths.h"
#include "core/base/quote.h"
#include "core/server/signed_manifest.h"
#include "core/tools/input_cache.h"
#include "core/server/channel.h"
#include "core/tools/publish_again.h"
#include "core/tools/publish_summary.h"
#include "core/tools/refresh.h"
#include "core/tools/release.h"
#include "core/tools/channel_folder.h"
#include "core/base/utc_text.h"
#include "core/tools/signing_key.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/folder_lock.h"

namespace yd {
namespace {

// "FILE=NAME": the first "=" whose left side names a file splits it, so that
// both file names and blob names may hold "=". A text that names a file as a
// whole is the file alone.
publishBlob blobOption(const std::string& v) {
  if (fileExists(v)) return {v, ""};
  for (size_t eq = v.find('='); eq != std::string::npos; eq = v.find('=', eq + 1)) {
    if (fileExists(v.substr(0, eq))) return {v.substr(0, eq), v.substr(eq + 1)};
  }
  size_t eq = v.find('=');  // nothing there: the error will name the first candidate
  if (eq == std::string::npos) return {v, ""};
  return {v.substr(0, eq), v.substr(eq + 1)};
}

// Each thread holds a few chunks of 64 KiB at most (publish.h); beyond this
// many the memory grows with no core left to use it.
constexpr unsigned maxJobs = 256;

bool parseJobs(const std::string& text, unsigned& jobs) {
  size_t used = 0;
  unsigned long n = 0;
  try {
    if (!text.empty() && text[0] != '-' && text[0] != '+') n = std::stoul(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == text.size() && n >= 1 && n <= maxJobs) {
    jobs = unsigned(n);
    return true;
  }
  std::fprintf(stderr, "yarrowdune-cli publish: --jobs takes a number of threads from 1 to %u\n", maxJobs);
  return false;
}

// Progress of long inputs on a terminal: one line redrawn at most ten times
// a second, shown only once a file has taken half a second, and cleared at
// the end.
class terminalProgress {
public:
  void operator()(const std::string& name, uint64_t done, uint64_t total) {
    auto now = clock::now();
    if (name != name_) {
      name_ = name;
      started_ = now;
      shown_ = {};
    }
    if (now - started_ < std::chrono::milliseconds(500) || now - shown_ < std::chrono::milliseconds(100)) return;
    shown_ = now;
    std::printf("\r\033[K%s  %.1f / %.1f MB", name.c_str(), double(done) / 1e6, double(total) / 1e6);
    std::fflush(stdout);
    drawn_ = true;
  }
  void clear() {
    if (drawn_) std::printf("\r\033[K");
    drawn_ = false;
  }

private:
  using clock = std::chrono::steady_clock;
  std::string name_;
  clock::time_point started_, shown_;
  bool drawn_ = false;
};

// The log's last lines of a publish that succeeded.
void logOutcome(const std::vector<std::string>& warnings, const std::string& summary) {
  for (const std::string& w : warnings) logLine("warning: " + w);
  logLine("outcome: " + summary);
}

// Inputs of a new build: the modes that sign a published build again take none.
bool buildInputsGiven(const publishRequest& q) {
  return !q.buildConfig.empty() || !q.blobs.empty() || !q.exe.empty() || !q.launcher.empty() || !q.message.empty() ||
         !q.mirrors.empty() || !q.cache.empty() || q.jobs != 0;
}

// publish --refresh: the signed build again, with the next serial and a new expiry.
int refreshCommand(publishRequest& q, const std::string& keyFile) {
  if (q.out.empty() || keyFile.empty() || buildInputsGiven(q)) {
    std::fputs("yarrowdune-cli publish --refresh takes --out DIR --sign KEYFILE [--expires DAYS | --no-expiry] "
               "[--channel NAME] alone\n",
               stderr);
    return 2;
  }
  try {
    q.signingKey = readSigningKey(keyFile);
    folderLock lock(q.out);  // never beside a publish or prune of the same tree
    publishResult r = refreshPublished(q);
    std::printf("refreshed build %s (serial %lld) in %s%s\n", r.build.c_str(), (long long)r.serial, q.out.c_str(),
                q.channel.empty() ? "" : printable(", channel " + q.channel).c_str());
    for (const std::string& w : r.warnings) std::fprintf(stderr, "warning: %s\n", printable(w).c_str());
    logOutcome(r.warnings, "refreshed build " + r.build + " (serial " + std::to_string(r.serial) + ")");
    return 0;
  } catch (const failure& f) {
    std::fprintf(stderr, "%s\n", printable(f.what()).c_str());
    logLine("outcome: failed: " + f.text());
    return 1;
  }
}

// publish --again SERIAL: an earlier build of the history, under the next serial.
int againCommand(publishRequest& q, const std::string& serialText, const std::string& keyFile, bool refresh) {
  bool isSerial = !serialText.empty() && serialText.size() <= 18 &&
                  serialText.find_first_not_of("0123456789") == std::string::npos;
  if (!isSerial || refresh || q.out.empty() || keyFile.empty() || buildInputsGiven(q)) {
    std::fputs("yarrowdune-cli publish --again takes SERIAL (a build of launcher/history) --out DIR --sign KEYFILE "
               "[--expires DAYS | --no-expiry] [--previous-key KEY] [--channel NAME] alone\n",
               stderr);
    return 2;
  }
  try {
    q.signingKey = readSigningKey(keyFile);
    folderLock lock(q.out);  // never beside a publish or prune of the same tree
    publishResult r = publishAgain(q, std::stoll(serialText));
    std::printf("%s\n", printable("serial " + serialText + " released again as " + publishSummary(r, true)).c_str());
    logOutcome(r.warnings, "serial " + serialText + " released again as " + publishSummary(r, true));
    return 0;
  } catch (const failure& f) {
    std::fprintf(stderr, "%s\n", printable(f.what()).c_str());
    logLine("outcome: failed: " + f.text());
    return 1;
  }
}

// publish --release: the announced build becomes current.
int releaseCommand(publishRequest& q, const std::string& keyFile, bool otherMode) {
  if (otherMode || q.out.empty() || keyFile.empty() || buildInputsGiven(q) || !q.previousKey.empty()) {
    std::fputs("yarrowdune-cli publish --release takes --out DIR --sign KEYFILE [--expires DAYS | --no-expiry] "
               "[--channel NAME] alone\n",
               stderr);
    return 2;
  }
  try {
    q.signingKey = readSigningKey(keyFile);
    folderLock lock(q.out);  // never beside a publish or prune of the same tree
    publishResult r = releasePreloaded(q);
    std::printf("%s\n", printable("released the announced " + publishSummary(r, true)).c_str());
    logOutcome(r.warnings, "released the announced " + publishSummary(r, true));
    return 0;
  } catch (const failure& f) {
    std::fprintf(stderr, "%s\n", printable(f.what()).c_str());
    logLine("outcome: failed: " + f.text());
    return 1;
  }
}

}  // namespace

int publishCommand(const cliArgs& args) {
  std::vector<std::pair<std::string, std::string>> opts;
  if (!parseOptions(args,
                    {"--out", "--build-config", "--blob", "--exe", "--launcher", "--message", "--sign", "--expires",
                     "--previous-key", "--mirror", "--cache", "--again", "--jobs", "--channel", "--log", "--release-at"},
                    {"--refresh", "--no-expiry", "--preload", "--release"}, opts))
    return 2;
  publishRequest q;
  std::string keyFile, cacheDir, again, logFile;
  bool refresh = false, noExpiry = false, withAgain = false, release = false, withReleaseAt = false;
  for (auto& [k, v] : opts) {
    if (k == "--preload") q.preload = true;
    if (k == "--release") release = true;
    if (k == "--release-at") {
      withReleaseAt = true;
      if (!parseUtcText(v, q.releaseAt)) {
        std::fputs("yarrowdune-cli publish: --release-at takes a moment in UTC as \"2027-03-12 18:00\"\n", stderr);
        return 2;
      }
    }
    if (k == "--again") again = v, withAgain = true;
    if (k == "--refresh") refresh = true;
    if (k == "--no-expiry") noExpiry = true;
    if (k == "--cache") q.cache = cacheDir = v;
    if (k == "--previous-key") q.previousKey = v;
    if (k == "--out") q.out = v;
    if (k == "--build-config") q.buildConfig = v;
    if (k == "--blob") q.blobs.push_back(blobOption(v));
    if (k == "--exe") q.exe = v;
    if (k == "--launcher") q.launcher = v;
    if (k == "--message") q.message = v;
    if (k == "--mirror") q.mirrors.push_back(v);
    if (k == "--sign") keyFile = v;
    if (k == "--log") logFile = v;
    if (k == "--jobs" && !parseJobs(v, q.jobs)) return 2;
    if (k == "--channel") {
      if (std::string why = channelProblem(v); !why.empty()) {
        std::fprintf(stderr, "yarrowdune-cli publish: --channel: %s\n", printable(why).c_str());
        return 2;
      }
      q.channel = v;
    }
    if (k == "--expires") {
      int days = 0;
      if (!parseDays("publish", v, days, true)) return 2;
      q.expiresDays = days;
    }
  }
  if (noExpiry && q.expiresDays) {
    std::fputs("yarrowdune-cli publish: --no-expiry and --expires exclude each other\n", stderr);
    return 2;
  }
  if (noExpiry) q.expiresDays = 0;
  if (!q.previousKey.empty() && parsePublicKey(q.previousKey).empty()) {
    std::fputs("yarrowdune-cli publish: --previous-key takes a public key as keygen prints it\n", stderr);
    return 2;
  }
  if (!q.previousKey.empty()) q.previousKey = publicKeyText(parsePublicKey(q.previousKey));
  if (withReleaseAt && !q.preload) {
    std::fputs("yarrowdune-cli publish: --release-at goes with --preload\n", stderr);
    return 2;
  }
  if (q.preload && (release || refresh || withAgain)) {
    std::fputs("yarrowdune-cli publish: --preload announces a build; --release, --refresh and --again act on one "
               "published already\n",
               stderr);
    return 2;
  }
  startToolLog("publish", logFile);
  logLine("publish into " + absolutePath(q.out) + (keyFile.empty() ? ", unsigned" : ", signed") +
          (q.channel.empty() ? "" : ", channel " + q.channel));
  if (release) return releaseCommand(q, keyFile, refresh || withAgain);
  if (withAgain) return againCommand(q, again, keyFile, refresh);
  if (refresh) return refreshCommand(q, keyFile);
  if (q.out.empty() || q.buildConfig.empty()) {
    std::fputs("yarrowdune-cli publish: --out and --build-config are required\n", stderr);
    return 2;
  }
  terminalProgress shown;
  if (stdoutIsTerminal()) q.progress = std::ref(shown);
  // The operator's own, outside the tree the web server serves.
  q.cache = cacheDir.empty() ? defaultInputCache(q.out, keyFile) : join(cacheDir, inputCacheName);
  try {
    if (!keyFile.empty()) q.signingKey = readSigningKey(keyFile);
    // One publish or prune at a time: a prune could take blobs that a
    // publish has written and not yet named in its manifest.
    makeDirs(q.out);
    folderLock lock(q.out);
    publishResult r = publish(q);
    shown.clear();
    if (r.modesChanged > 0)
      std::printf("made %llu files and folders of %s readable by everyone, as the web server needs\n",
                  (unsigned long long)r.modesChanged, q.out.c_str());
    for (const std::string& w : r.warnings) std::fprintf(stderr, "warning: %s\n", printable(w).c_str());
    std::printf("%s\n", printable(publishSummary(r, !keyFile.empty())).c_str());
    if (q.preload)
      std::printf("%s\n", printable("announced in " + join(channelDir(q.out, q.channel), "next.signed") +
                                     " for launchers to pre-load; the current build stays until publish --release")
                               .c_str());
    logOutcome(r.warnings, publishSummary(r, !keyFile.empty()));
    // Launchers cope with a mirror that lags, but a sync that silently
    // stopped shows only to a check made after it.
    if (!q.mirrors.empty())
      std::printf("sync the mirrors, then check them: yarrowdune-cli mirrors --out %s\n", printable(q.out).c_str());
    return 0;
  } catch (const failure& f) {
    shown.clear();
    std::fprintf(stderr, "%s\n", printable(f.what()).c_str());
    logLine("outcome: failed: " + f.text());
    return 1;
  }
}

int keygenCommand(const cliArgs& args) {
  std::vector<std::pair<std::string, std::string>> opts;
  if (!parseOptions(args, {"--out"}, {}, opts)) return 2;
  std::string out;
  for (auto& [k, v] : opts) out = v;
  if (out.empty()) {
    std::fputs("yarrowdune-cli keygen: --out is required\n", stderr);
    return 2;
  }
  if (fileExists(out)) {
    std::fprintf(stderr, "%s already exists: keygen never replaces a key (move it away first)\n", out.c_str());
    return 1;
  }
  try {
    std::string secret = createSigningKey(out);
    // The one line a realm builds its launcher with (-DYD_MANIFEST_KEY=...).
    std::printf("%s\n", publicKeyText(publicKeyOf(secret)).c_str());
    return 0;
  } catch (const failure& f) {
    std::fprintf(stderr, "%s\n", printable(f.what()).c_str());
    return 1;
  }
}

}  // namespace yd
