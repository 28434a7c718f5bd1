// The keys document and the signed envelopes as the update reads them,
// before any signature is known good. Whatever the server sends, the outcome
// is a document or a failure; a keys document that parses has one spelling,
// so its fields write back to the very body they came from, and a chain that
// checks out ends at the document's last root.
#include "core/base/failure.h"
#include "core/server/keys_document.h"
#include "core/server/signed_envelope.h"
#include "core/server/signed_manifest.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yd;
  const std::string document(fuzz::input(data, size));
  try {
    keysDocument doc = readKeysDocument(document);
    FUZZ_CHECK(!doc.roots.empty() && doc.links.size() + 1 == doc.roots.size());
    FUZZ_CHECK(doc.version >= 0 && doc.expires >= 0);
    for (const releaseKey& r : doc.releases) FUZZ_CHECK(r.expires >= 0);
    FUZZ_CHECK(keysBody(doc) == readEnvelope(document, "yarrowdune signed keys 1\n", "", "").body);
    // From the first root, as the keys command reads the tree's document.
    keysTrust t = openKeysDocument(document, doc.roots.front());
    FUZZ_CHECK(t.root == doc.roots.back() && t.version == doc.version && t.expires == doc.expires);
  } catch (const failure&) {
  }
  // The manifest's envelope, signed whole or through its digest, checked
  // under the key it names.
  try {
    std::string body = openSignedManifest(document, manifestSigner(document));
    FUZZ_CHECK(body.size() < document.size() && document.compare(document.size() - body.size(), body.size(), body) == 0);
  } catch (const failure&) {
  }
  return 0;
}
