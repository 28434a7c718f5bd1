/*
 * Rolls the tree back to an earlier build in two stages. The first only checks: the request and
 * signing key, the current build, then the old build's document from the history, which
 * trustedBody verifies, readBuildBody parses and missingFiles compares with the tree. Only when
 * all of that passes does signAgain write manifests, so a refusal leaves the served ones as they
 * were.
 */
#include "core/tools/publish_again.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/utc_text.h"
#include "core/server/signed_manifest.h"
#include "core/tools/channel_folder.h"
#include "core/tools/previous_build.h"
#include "core/tools/sign_again.h"
#include "core/tools/tree_keys.h"
#include "core/tools/served_document.h"
#include "platform/tree_dir.h"

namespace yd {

publishResult publishAgain(const publishRequest& q, int64_t serial) {
  if (q.signingKey.empty()) throw failure("publish --again signs an earlier build again: give --sign KEYFILE");
  if (q.expiresDays && *q.expiresDays < 0) throw failure("the days until the manifest expires must not be negative");
  // Read once and passed on, so that key validity and the new expiry are judged at the same
  // moment.
  const int64_t now = unixNow();
  const std::string ours = publicKeyText(publicKeyOf(q.signingKey));
  const treeKeys keys = readTreeKeys(q.out);
  refuseUnnamedKey(keys, ours, now);
  const std::string folder = channelFolder(q.channel);
  const std::string launcherDir = channelDir(q.out, q.channel);
  // The build served now, not the one asked for: signAgain takes the next serial, the expiry and
  // the blob bases from it.
  const previousBuild current = carriedOver(readPreviousBuild(launcherDir, q.signingKey, q.previousKey), keys);
  const treeFolder tree = treeFolder::openRoot(q.out, "publish");

  const std::string name = std::to_string(serial) + ".signed";
  std::optional<treeFolder> history = tree.find(folder + "/history");
  const std::string path = history ? history->path(name) : tree.path(folder + "/history/" + name);
  std::string document;
  if (!history || !history->read(name, document, manifestLimit)) {
    // An unsigned build leaves only <serial>.json in the history, so finding that tells the
    // operator why build 7 is refused although it was published.
    if (history && history->kind(std::to_string(serial) + ".json") != entryKind::missing)
      throw failure("build " + std::to_string(serial) + " of " + tree.path() +
                    " was published unsigned: only a signed build is released again");
    throw failure(path + " does not exist: the tree's history holds no build " + std::to_string(serial) +
                  " (prune --keep removes the history of older builds)");
  }
  const std::string body = trustedBody(document, path, keys, ours, now);
  Manifest old;
  nlohmann::ordered_json m = readBuildBody(body, path, old);
  if (std::vector<std::string> problems = missingFiles(tree, folder, old); !problems.empty()) {
    std::string list;
    for (const std::string& p : problems) list += (list.empty() ? "" : "; ") + p;
    throw failure("cannot release build " + std::to_string(serial) + " again: " + list +
                  ". Publish it in full from its files instead (or put those files back as they were)");
  }

  return signAgain(q, tree, folder, current, old, m, now);
}

}  // namespace yd
