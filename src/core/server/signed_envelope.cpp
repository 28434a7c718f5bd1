/*
 * Writes and reads the signed text envelope; reading splits it but does not verify the signature.
 * readEnvelope takes the header lines in their fixed order through headerLine, which moves one
 * shared offset past each line it accepts. The two seal functions write the same layout and differ
 * in what they sign: the body itself or its digestStatement.
 */
#include "core/server/signed_envelope.h"

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/sha256.h"
#include "core/server/signed_manifest.h"

namespace yd {
namespace {

// Reads "<name> <value>\n" at `at`; false when the line is not of that form.
bool headerLine(std::string_view doc, size_t& at, std::string_view name, std::string& value) {
  if (doc.substr(at, name.size() + 1) != std::string(name) + " ") return false;
  size_t end = doc.find('\n', at);
  if (end == std::string_view::npos) return false;
  value = std::string(doc.substr(at + name.size() + 1, end - at - name.size() - 1));
  // At most doc.size(), so the next substr at this offset cannot throw, even when the document
  // ends here.
  at = end + 1;
  return true;
}

}  // namespace

signedEnvelope readEnvelope(std::string_view doc, std::string_view magic, const std::string& notSigned,
                            const std::string& malformed) {
  if (doc.substr(0, magic.size()) != magic) throw failure(notSigned);
  size_t at = magic.size();
  signedEnvelope e;
  std::string signatureText;
  if (!headerLine(doc, at, "key", e.signer) || !headerLine(doc, at, "signature", signatureText) ||
      doc.substr(at, 1) != "\n")
    throw failure(malformed);
  if (!fromHex(signatureText, e.signature) || e.signature.size() != ed25519SignatureSize) throw failure(malformed);
  // No copy is made: the document's bytes must outlive the envelope.
  e.body = doc.substr(at + 1);
  return e;
}

std::string sealEnvelope(std::string_view magic, std::string_view body, const std::string& secretKey) {
  return std::string(magic) + "key " + publicKeyText(publicKeyOf(secretKey)) + "\nsignature " +
         toHex(signMessage(secretKey, body)) + "\n\n" + std::string(body);
}

std::string digestStatement(std::string_view magic, std::string_view body) {
  return std::string(magic) + "sha512 " + sha512sum(body) + "\n";
}

std::string sealDigestEnvelope(std::string_view magic, std::string_view body, const std::string& secretKey) {
  // To verify this, a reader must rebuild the same statement from the magic and the body it
  // received.
  return std::string(magic) + "key " + publicKeyText(publicKeyOf(secretKey)) + "\nsignature " +
         toHex(signMessage(secretKey, digestStatement(magic, body))) + "\n\n" + std::string(body);
}

}  // namespace yd
