#include "core/server/signed_manifest.h"

#include <string_view>

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/hex.h"

namespace yd {
namespace {

const std::string_view magic = "yarrowdune signed manifest 1\n";
const std::string_view keyPrefix = "ed25519:";

// Reads "<name> <value>\n" at `at`; false when the line is not of that form.
bool headerLine(std::string_view doc, size_t& at, std::string_view name, std::string& value) {
  if (doc.substr(at, name.size() + 1) != std::string(name) + " ") return false;
  size_t end = doc.find('\n', at);
  if (end == std::string_view::npos) return false;
  value = std::string(doc.substr(at + name.size() + 1, end - at - name.size() - 1));
  at = end + 1;
  return true;
}

}  // namespace

std::string publicKeyText(const std::string& publicKey) { return std::string(keyPrefix) + toHex(publicKey); }

std::string parsePublicKey(const std::string& text) {
  if (text.size() != keyPrefix.size() + 2 * ed25519KeySize || text.compare(0, keyPrefix.size(), keyPrefix) != 0)
    return "";
  return fromHex(std::string_view(text).substr(keyPrefix.size()));
}

std::string signManifest(const std::string& manifest, const std::string& secretKey) {
  return std::string(magic) + "key " + publicKeyText(publicKeyOf(secretKey)) + "\nsignature " +
         toHex(signMessage(secretKey, manifest)) + "\n\n" + manifest;
}

std::string openSignedManifest(const std::string& document, const std::string& publicKey) {
  std::string_view doc = document;
  if (doc.substr(0, magic.size()) != magic) throw failure("the server's manifest is not signed");
  const failure malformed("the server's manifest has a malformed signature");
  size_t at = magic.size();
  std::string keyText, signatureText;
  if (!headerLine(doc, at, "key", keyText) || !headerLine(doc, at, "signature", signatureText) ||
      doc.substr(at, 1) != "\n")
    throw malformed;
  std::string signature;
  if (!fromHex(signatureText, signature) || signature.size() != ed25519SignatureSize) throw malformed;
  std::string_view manifest = doc.substr(at + 1);
  std::string trusted = parsePublicKey(publicKey);
  if (!verifyMessage(trusted, manifest, signature)) {
    std::string named = parsePublicKey(keyText);
    if (!named.empty() && named != trusted)
      throw failure("the server's manifest is not signed by this realm's key (it names the key " + keyText + ")");
    throw failure("the server's manifest is not signed by this realm's key");
  }
  return std::string(manifest);
}

}  // namespace yd
