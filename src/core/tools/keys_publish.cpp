/*
 * Builds the realm's next keys document from the last one, signs it and writes it. Roots, links
 * and the version carry on from the previous document, which must verify and end in the given root
 * key, while the release keys are replaced as a whole. Writing comes after every check that
 * raises, and the look at the current manifest's signer follows it and yields a warning, not a
 * failure.
 */
#include "core/tools/keys_publish.h"

#include <limits>
#include <optional>

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/base/utc_text.h"
#include "core/server/keys_document.h"
#include "core/server/signed_manifest.h"
#include "core/tools/served_document.h"
#include "platform/files.h"
#include "platform/tree_dir.h"

namespace yd {
namespace {

// The warning for a tree whose current build `doc` leaves unsigned in
// launchers' eyes; "" when its signer is named (or it has no signed build).
std::string unnamedSigner(const treeFolder& tree, const keysDocument& doc) {
  std::string path = tree.path("launcher/manifest.signed"), document, signer;
  try {
    std::optional<treeFolder> launcher = tree.find("launcher");
    if (!launcher || !launcher->read("manifest.signed", document, 32 << 20)) return "";
    signer = manifestSigner(document);
  } catch (const failure&) {
    return "";  // publish says what is wrong with it
  }
  // The last root counts as named although it is not among the releases, so a build signed with
  // the root itself brings no warning.
  if (signer.empty() || signer == doc.roots.back()) return "";
  for (const releaseKey& r : doc.releases)
    if (r.key == signer) return "";
  return path + " is signed by " + signer + ", which this keys document does not name: every player's check "
         "fails until a build is published with a key it names (publish --sign KEYFILE --previous-key " + signer +
         ", giving every file again)";
}

}  // namespace

keysResult publishKeys(const keysRequest& q) {
  if (q.expiresDays < 0) throw failure("the days until the release keys expire must not be negative");
  const treeFolder tree = treeFolder::openRoot(q.out, "keys");
  const std::string path = tree.path("launcher/keys.signed");
  const std::string root = publicKeyText(publicKeyOf(q.rootKey));

  keysDocument doc;
  std::string previous;
  std::optional<treeFolder> launcher = tree.find("launcher");
  if (launcher && launcher->read("keys.signed", previous, 1 << 20)) {
    // Launchers walk the chain from the roots they know: it only grows, and
    // every document after the first continues it.
    try {
      // Read first to learn which root the document starts from, then verified from that root.
      // This shows that the document agrees with itself; the comparison with rootKey below ties it
      // to the operator's key.
      doc = readKeysDocument(previous);
      openKeysDocument(previous, doc.roots.front());
    } catch (const failure& f) {
      throw failure("cannot read the previous keys document " + path + " (" + f.text() +
                    "); restore it from the realm's backup");
    }
    if (doc.roots.back() != root)
      throw failure(path + " is signed by the root key " + doc.roots.back() + ", not by " + root +
                    "; give the root key that signed it with --root");
    // Checked before the increment, which would overflow the int64_t.
    if (doc.version == std::numeric_limits<int64_t>::max())
      throw failure(path + " has the last version there is");
    ++doc.version;
  } else {
    doc.version = 1;
    doc.roots = {root};
  }

  std::string signer = q.rootKey;
  if (!q.newRootKey.empty()) {
    std::string next = publicKeyText(publicKeyOf(q.newRootKey));
    // Compared with every root so far, not just the last, so a realm cannot return to a root it
    // has left.
    for (const std::string& r : doc.roots)
      if (r == next) throw failure("the new root key " + next + " was a root of this realm already; make a new one");
    // The old root signs the link and the new one signs the whole document. With roots {A} and a
    // new root B, the result has roots {A, B} and one more link, is signed by B, and the next run
    // must give B as rootKey.
    doc.links.push_back(signMessage(q.rootKey, rootLink(root, next)));
    doc.roots.push_back(next);
    signer = q.newRootKey;
  }

  // 30 days add 2592000 seconds; 0 days give 0, no expiry. The cast keeps the product out of int,
  // which 24856 days would already overflow.
  int64_t expires = q.expiresDays > 0 ? unixNow() + int64_t(q.expiresDays) * 86400 : 0;
  doc.expires = expires;
  // The request lists the full set each time: a key left out is gone, and an empty list leaves
  // none.
  doc.releases.clear();
  for (const std::string& text : q.releases) {
    std::string key = parsePublicKey(text);
    if (key.empty())
      throw failure("the release key " + text + " is no public key (keygen prints one: ed25519: and 64 hex digits)");
    // Written from the parsed key and not as typed, so that unnamedSigner can compare keys as
    // text. Each release key gets the document's own expiry.
    doc.releases.push_back({publicKeyText(key), expires});
  }

  writeServedDocument(tree.make("launcher"), "keys.signed", signKeysDocument(doc, signer));
  return {doc.version, doc.roots.back(), doc.expires, unnamedSigner(tree, doc)};
}

}  // namespace yd
