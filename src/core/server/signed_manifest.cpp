/*
 * Signs manifests and opens signed ones, with two kinds of envelope chosen by the manifest's size.
 * readManifestEnvelope tells the kind from the first line and reports it in `digested`, so that
 * openSignedManifest verifies over the same bytes that signManifest had signed. The key a document
 * names does not decide there whether it is accepted; it only shapes the error text.
 */
#include "core/server/signed_manifest.h"

#include <string_view>

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/server/signed_envelope.h"

namespace yd {
namespace {

const std::string_view magic = "yarrowdune signed manifest 1\n";
// A manifest too long for the signature library to take whole is signed
// through its SHA-512 (signed_envelope.h).
const std::string_view digestMagic = "yarrowdune signed manifest 2\n";
const std::string_view keyPrefix = "ed25519:";
const char* const notSigned = "the server's manifest is not signed";
const char* const malformed = "the server's manifest has a malformed signature";

}  // namespace

std::string publicKeyText(const std::string& publicKey) { return std::string(keyPrefix) + toHex(publicKey); }

std::string parsePublicKey(const std::string& text) {
  // For a 32-byte key the text is 8 + 64 = 72 characters; another length is refused before any
  // digit is decoded.
  if (text.size() != keyPrefix.size() + 2 * ed25519KeySize || text.compare(0, keyPrefix.size(), keyPrefix) != 0)
    return "";
  return fromHex(std::string_view(text).substr(keyPrefix.size()));
}

std::string signManifest(const std::string& manifest, const std::string& secretKey) {
  if (manifest.size() <= ed25519MessageLimit) return sealEnvelope(magic, manifest, secretKey);
  return sealDigestEnvelope(digestMagic, manifest, secretKey);
}

namespace {

signedEnvelope readManifestEnvelope(std::string_view document, bool& digested) {
  // A document with neither first line is tried as the plain kind, so readEnvelope raises
  // notSigned.
  digested = document.substr(0, digestMagic.size()) == digestMagic;
  return readEnvelope(document, digested ? digestMagic : magic, notSigned, malformed);
}

}  // namespace

std::string manifestSigner(const std::string& document) {
  bool digested;
  std::string key = parsePublicKey(readManifestEnvelope(document, digested).signer);
  // Decoding and encoding again lowers upper-case digits, so that equal keys give equal texts.
  return key.empty() ? "" : publicKeyText(key);
}

std::string openSignedManifest(const std::string& document, const std::string& publicKey) {
  bool digested;
  signedEnvelope e = readManifestEnvelope(document, digested);
  std::string trusted = parsePublicKey(publicKey);
  if (!verifyMessage(trusted, digested ? digestStatement(digestMagic, e.body) : std::string(e.body), e.signature)) {
    std::string named = parsePublicKey(e.signer);
    // Key bytes are compared, so the case of the digits does not matter. A document that names the
    // trusted key but fails verification gets the shorter message.
    if (!named.empty() && named != trusted)
      throw failure("the server's manifest is not signed by this realm's key (it names the key " + e.signer + ")");
    throw failure("the server's manifest is not signed by this realm's key");
  }
  return std::string(e.body);
}

}  // namespace yd
