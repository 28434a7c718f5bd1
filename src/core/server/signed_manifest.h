#pragma once
// The signed manifest, "/launcher/manifest.signed": the manifest's exact
// bytes with the realm's Ed25519 signature over them, in one document so
// that a fetch during a publish can never pair one manifest with another's
// signature. Text header lines, an empty line, then the manifest:
//
//   yarrowdune signed manifest 1\n
//   key ed25519:<64 hex digits: the public key that signed>\n
//   signature <128 hex digits: Ed25519 over the manifest bytes>\n
//   \n
//   <the manifest's bytes, exactly as in /launcher/manifest.json>
//
// A manifest longer than ed25519MessageLimit begins "yarrowdune signed
// manifest 2" instead, and its signature covers that line followed by
// "sha512 <128 hex digits: the manifest's SHA-512>\n".
//
// The key line only says which key the publisher used; trust comes from the
// launcher's own key (and the keys document it vouches for) alone.
#include <string>

namespace yd {

inline constexpr const char* signedManifestPath = "/launcher/manifest.signed";

// "ed25519:" and 64 lower-case hexadecimal digits.
std::string publicKeyText(const std::string& publicKey);
// The 32 key bytes of a text from publicKeyText (hex digits of either case);
// "" when the text is no such key.
std::string parsePublicKey(const std::string& text);

// The document for `manifest`, signed with the secret key.
std::string signManifest(const std::string& manifest, const std::string& secretKey);

// The key a signed document names as its signer, in one spelling ("" when
// its key line names no key). Says nothing of whether that key signed it.
// Raises as openSignedManifest does for a document that is no signed one.
std::string manifestSigner(const std::string& document);

// The manifest bytes of a signed document, after the signature is checked
// against `publicKey` (text form). Nothing of the manifest is read before.
// Raises "the server's manifest is not signed" (no signed document),
// "... has a malformed signature" or "... is not signed by this realm's key".
std::string openSignedManifest(const std::string& document, const std::string& publicKey);

}  // namespace yd
