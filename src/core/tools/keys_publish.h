#pragma once
// Writes the realm's keys document (keys_document.h) into a patch server
// tree, as launcher/keys.signed: which release keys may sign manifests, and,
// when the root is replaced, the link by which the old root hands over to
// the new one. Run where the root key is kept, away from the server.
#include <cstdint>
#include <string>
#include <vector>

namespace yd {

struct keysRequest {
  std::string out;         // the tree's root folder
  std::string rootKey;     // secret: the root that signed the tree's last keys document (or the first root)
  std::string newRootKey;  // optional secret: the root that replaces rootKey from this document on
  std::vector<std::string> releases;  // public key texts allowed to sign manifests
  // Optional: after this many days the release keys sign nothing and
  // launchers refuse the document itself, so that it must be signed again
  // in time; a document that named a key since revoked then cannot be
  // served for longer to a folder that never saw the next one.
  int expiresDays = 0;
};

struct keysResult {
  int64_t version = 0;
  std::string root;     // the document's last root
  int64_t expires = 0;  // Unix seconds; 0: never
  // Set when the tree's current manifest is signed by a key the new document
  // does not name: every launcher refuses the realm until a build is
  // published with a key it names.
  std::string warning;
};

// Raises, before writing, when the tree's keys document is not the root
// key's, does not verify, or a release key is no key. Drops the keys it is
// not given at once, as a leaked key must go: to replace a key without a gap,
// name both until a build under the new one is published.
keysResult publishKeys(const keysRequest& request);

}  // namespace yd
