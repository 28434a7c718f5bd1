/*
 * Makes the announced build current. It verifies next.signed and the files it names in the same
 * way as a rollback, copies waiting executables into the served folder, and has signAgain write
 * the manifests under a new serial. The JSON body is passed along and edited in place, so the
 * paths bringOut rewrites are the ones that get signed. The announcement is withdrawn last.
 */
#include "core/tools/release.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/utc_text.h"
#include "core/server/signed_manifest.h"
#include "core/tools/build_history.h"
#include "core/tools/channel_folder.h"
#include "core/tools/previous_build.h"
#include "core/tools/sign_again.h"
#include "core/tools/tree_keys.h"
#include "platform/tree_dir.h"

namespace yd {
namespace {

// An executable is far below this; it bounds only a file planted in its place.
constexpr uint64_t executableLimit = uint64_t(4) << 30;

// Moves an executable the announced build keeps in next/ to the current
// build's place, rewriting the manifest's path to it; one the build shares
// with the current build is there already.
void bringOut(const treeFolder& launcher, const std::string& folder, nlohmann::ordered_json& m, const char* key,
              const char* name) {
  // A build without this executable has nothing to move.
  if (!m.contains(key) || !m[key].is_string()) return;
  const std::string waiting = "/" + folder + "/" + nextFolder + "/" + name;
  // Only the exact waiting path is acted on: "/launcher/next/Launcher.exe" is copied and becomes
  // "/launcher/Launcher.exe", while a path already in the served folder stays as it is.
  if (m[key].get<std::string>() != waiting) return;
  const treeFolder next = launcher.make(nextFolder);
  std::string bytes;
  if (!next.read(name, bytes, executableLimit)) throw failure(next.path(name) + " is missing");
  // The file is in place before the manifest names it there. The copy in next/ is not deleted
  // here, so next.signed still matches its files if a later step fails.
  launcher.write(name, bytes, fileMode::executable);
  m[key] = "/" + folder + "/" + name;
}

}  // namespace

publishResult releasePreloaded(const publishRequest& q) {
  if (q.signingKey.empty()) throw failure("publish --release signs the announced build: give --sign KEYFILE");
  if (q.expiresDays && *q.expiresDays < 0) throw failure("the days until the manifest expires must not be negative");
  const int64_t now = unixNow();
  const std::string ours = publicKeyText(publicKeyOf(q.signingKey));
  const treeKeys keys = readTreeKeys(q.out);
  refuseUnnamedKey(keys, ours, now);
  const std::string folder = channelFolder(q.channel);
  const previousBuild current = carriedOver(readPreviousBuild(channelDir(q.out, q.channel), q.signingKey, ""), keys);
  const treeFolder tree = treeFolder::openRoot(q.out, "publish");

  std::optional<treeFolder> launcher = tree.find(folder);
  const std::string path = launcher ? launcher->path("next.signed") : tree.path(folder + "/next.signed");
  std::string document;
  if (!launcher || !launcher->read("next.signed", document, manifestLimit))
    throw failure(path + " does not exist: nothing is announced to release (publish --preload first)");
  // The typed form serves the checks, the JSON form is what gets edited and signed.
  Manifest next;
  nlohmann::ordered_json m = readBuildBody(trustedBody(document, path, keys, ours, now), path, next);
  if (std::vector<std::string> problems = missingFiles(tree, folder, next); !problems.empty()) {
    std::string list;
    for (const std::string& p : problems) list += (list.empty() ? "" : "; ") + p;
    throw failure("cannot release the announced build " + next.Build + ": " + list +
                  ". Publish it in full from its files instead (or put those files back as they were)");
  }
  // The release time belongs to the announcement; left in, it would be signed into the current
  // manifest.
  m.erase("release_at");
  bool kept = false;
  nextExpiry(q.expiresDays, current, now, kept);  // raises before the current build's executables are replaced
  bringOut(*launcher, folder, m, "exe", "Wow-64_Custom.exe");
  bringOut(*launcher, folder, m, "launcher", "Launcher.exe");
  // Must follow bringOut, which edits m: signed earlier, the manifest would still point into
  // next/.
  publishResult r = signAgain(q, tree, folder, current, next, m, now);
  withdrawNext(tree, folder);
  return r;
}

}  // namespace yd
