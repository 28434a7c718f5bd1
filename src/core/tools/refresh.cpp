#include "core/tools/refresh.h"

#include <nlohmann/json.hpp>

#include "core/base/failure.h"
#include "core/base/json_read.h"
#include "core/base/paths.h"
#include "core/base/utc_text.h"
#include "core/server/keys_document.h"
#include "core/server/signed_manifest.h"
#include "core/tools/previous_build.h"
#include "platform/files.h"

namespace yd {

publishResult refreshPublished(const publishRequest& q) {
  if (q.signingKey.empty()) throw failure("a refresh re-signs the signed manifest: give --sign KEYFILE");
  if (q.expiresDays < 0) throw failure("the days until the manifest expires must not be negative");
  const std::string launcherDir = join(q.out, "launcher");
  previousBuild previous = readPreviousBuild(launcherDir, q.signingKey, q.previousKey);
  if (previous.manifest.empty())
    throw failure(q.out + " holds no signed manifest to refresh: publish a build with --sign first");

  // The members stay as they are, in their order; only the serial and the
  // expiry change.
  nlohmann::ordered_json m = readOrderedJson(previous.manifest);
  publishResult r;
  r.serial = nextSerial(previous);
  m["serial"] = r.serial;
  int64_t expires = q.expiresDays > 0 ? unixNow() + int64_t(q.expiresDays) * 86400 : 0;
  if (expires > 0)
    m["expires"] = expires;
  else
    m.erase("expires");
  // The keys document is the offline root's to renew; a refresh, which holds
  // a release key alone, can only say when it ends before the manifest does.
  std::string keys;
  if (readFileIfPresent(join(launcherDir, "keys.signed"), keys, 1 << 20)) {
    try {
      int64_t end = readKeysDocument(keys).expires;
      if (end > 0 && (expires == 0 || end < expires))
        r.warnings.push_back("the keys document " + join(launcherDir, "keys.signed") + " expires on " + utcText(end) +
                             ", before this manifest: launchers refuse the realm from then on unless the root key "
                             "signs a new one (keys --expires DAYS)");
    } catch (const failure&) {
      // Unreadable, it is refused by every launcher anyway; keys says why.
    }
  }
  if (m.contains("build") && m["build"].is_string()) r.build = m["build"].get<std::string>();
  r.manifest = m.dump(2) + "\n";
  writeFile(join(launcherDir, "manifest.json"), r.manifest);
  writeFile(join(launcherDir, "manifest.signed"), signManifest(r.manifest, q.signingKey));
  return r;
}

}  // namespace yd
