#include "core/tools/refresh.h"

#include <nlohmann/json.hpp>

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/json_read.h"
#include "core/base/paths.h"
#include "core/base/utc_text.h"
#include "core/server/keys_document.h"
#include "core/server/mirrors.h"
#include "core/server/signed_manifest.h"
#include "core/tools/channel_folder.h"
#include "core/tools/previous_build.h"
#include "core/tools/tree_keys.h"
#include "core/tools/served_document.h"
#include "platform/files.h"
#include "platform/tree_dir.h"

namespace yd {

publishResult refreshPublished(const publishRequest& q) {
  if (q.signingKey.empty()) throw failure("a refresh re-signs the signed manifest: give --sign KEYFILE");
  if (q.expiresDays && *q.expiresDays < 0) throw failure("the days until the manifest expires must not be negative");
  // Re-signing under a new key would vouch for whatever the replaced key
  // signed, and that key may have leaked.
  if (!q.previousKey.empty())
    throw failure("a refresh signs the tree's build again as it stands, and the build signed by " + q.previousKey +
                  " is not carried over to a new key: publish it in full first (publish --sign KEYFILE "
                  "--previous-key " + q.previousKey + " with --build-config, --blob, --exe and --launcher)");
  const int64_t now = unixNow();
  refuseUnnamedKey(readTreeKeys(q.out), publicKeyText(publicKeyOf(q.signingKey)), now);
  const std::string launcherDir = channelDir(q.out, q.channel);
  previousBuild previous = readPreviousBuild(launcherDir, q.signingKey, "");
  if (previous.manifest.empty())
    throw failure(q.out + " holds no signed manifest to refresh: publish a build with --sign first");

  // The members stay as they are, in their order; only the serial and the
  // expiry change.
  nlohmann::ordered_json m = readOrderedJson(previous.manifest);
  // The list is signed again as it stands: it must pass what publish and the launchers check.
  if (m.contains("mirrors") && m["mirrors"].is_array())
    for (const auto& url : m["mirrors"])
      if (std::string why = url.is_string() ? mirrorProblem(url.get<std::string>(), "") : "a mirror must be a URL text";
          !why.empty())
        throw failure(why + " (in the manifest to refresh: publish the build again with usable --mirror URLs)");
  publishResult r;
  r.serial = nextSerial(previous);
  m["serial"] = r.serial;
  r.expires = nextExpiry(q.expiresDays, previous, now, r.expiryKept);
  const int64_t expires = r.expires;
  if (expires > 0)
    m["expires"] = expires;
  else
    m.erase("expires");
  // The keys document is the offline root's to renew; a refresh, which holds
  // a release key alone, can only say when it ends before the manifest does.
  std::string keys;
  const std::string keysPath = join(q.out, "launcher", "keys.signed");
  if (readFileIfPresent(keysPath, keys, 1 << 20)) {
    try {
      int64_t end = readKeysDocument(keys).expires;
      if (end > 0 && (expires == 0 || end < expires))
        r.warnings.push_back("the keys document " + keysPath + " expires on " + utcText(end) +
                             ", before this manifest: launchers refuse the realm from then on unless the root key "
                             "signs a new one (keys --expires DAYS)");
    } catch (const failure&) {
      // Unreadable, it is refused by every launcher anyway; keys says why.
    }
  }
  if (m.contains("build") && m["build"].is_string()) r.build = m["build"].get<std::string>();
  r.manifest = m.dump(2) + "\n";
  const treeFolder launcher = treeFolder::openRoot(q.out, "publish").make(channelFolder(q.channel));
  writeServedDocument(launcher, "manifest.json", r.manifest);
  writeServedDocument(launcher, "manifest.signed", signManifest(r.manifest, q.signingKey));
  return r;
}

}  // namespace yd
