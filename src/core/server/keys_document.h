#pragma once
// The realm's keys document, "/launcher/keys.signed": which release keys may
// sign manifests, vouched for by the realm's root key, which launchers pin
// and which stays offline. A plain, line-based body inside the signed
// envelope (signed_envelope.h, magic line "yarrowdune signed keys 1"),
// signed by the chain's last root:
//
//   yarrowdune keys 1
//   version <N: raised by every new document; launchers never go back>
//   expires <Unix seconds after which launchers refuse the document>   (optional)
//   root ed25519:<first root>
//   root ed25519:<next root> <128 hex: the previous root's signature over
//        "yarrowdune root link 1\nfrom <previous root>\nto <next root>\n">
//   release ed25519:<key> [<Unix seconds after which it signs nothing>]
//
// Lines end in a line feed; there is at least one root line, roots come
// before release keys, and nothing else is allowed. A manifest is trusted
// when the chain leads from the launcher's root to the last root, the
// document has not expired, and the manifest is signed by that root or by
// one of its unexpired release keys. The expiry is what keeps an old
// document, which may name a revoked key, from being served for ever to a
// folder that never saw a newer one; it is written only when set, so a
// document without one reads as it always did.
#include <cstdint>
#include <string>
#include <vector>

namespace yd {

inline constexpr const char* keysDocumentPath = "/launcher/keys.signed";

struct releaseKey {
  std::string key;      // "ed25519:..."
  int64_t expires = 0;  // 0: never
};

struct keysDocument {
  int64_t version = 0;
  std::vector<std::string> roots;  // in the order they replaced one another
  std::vector<std::string> links;  // links[i]: roots[i]'s signature (raw) for roots[i + 1]
  std::vector<releaseKey> releases;
  int64_t expires = 0;  // 0: never
};

// What a launcher takes from a keys document once the chain checked out.
struct keysTrust {
  int64_t version = 0;
  std::string root;  // the chain's last root
  std::vector<releaseKey> releases;
  int64_t expires = 0;  // 0: never
};

// The statement a root signs to hand over to its successor.
std::string rootLink(const std::string& from, const std::string& to);

// The body of a document, as above.
std::string keysBody(const keysDocument& doc);
// The signed document: the body sealed with the last root's secret key.
std::string signKeysDocument(const keysDocument& doc, const std::string& rootSecret);

// Parses a signed document without trusting it. Raises "the server's keys
// document is malformed" (or "... is not signed") for any other form.
keysDocument readKeysDocument(const std::string& document);

// Walks the chain from `anchor` (a root's key text) to the last root,
// checking every link, and the document's signature by that root. Raises,
// naming the anchor, when the chain does not lead from it or any signature
// fails. Says nothing of the expiry: the operator's tools read an expired
// document to sign the next one.
keysTrust openKeysDocument(const std::string& document, const std::string& anchor);

// Raises "the server's keys document expired on ..." once `now` (Unix
// seconds) has reached the expiry of a document that has one.
void checkKeysExpiry(const keysTrust& keys, int64_t now);

}  // namespace yd
