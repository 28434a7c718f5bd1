/*
 * Writes and reads back the text file that keeps one secret key as hexadecimal behind a fixed
 * prefix; reading skips comments and refuses anything else.
 */
#include "core/tools/signing_key.h"

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/server/signed_manifest.h"
#include "platform/files.h"

namespace yd {
namespace {

const std::string secretPrefix = "ed25519-secret:";

}  // namespace

std::string signingKeyText(const std::string& secret) {
  return "# Yarrowdune manifest signing key. Keep it secret: whoever holds it can publish builds\n"
         "# that every launcher built with the public key below installs and runs.\n"
         "# public key " +
         publicKeyText(publicKeyOf(secret)) + "\n" + secretPrefix + toHex(secret) + "\n";
}

std::string createSigningKey(const std::string& path) {
  std::string secret = newSecretKey();
  // The secret is returned only after the file is created, so a caller never gets a key that was
  // not stored.
  createSecretFile(path, signingKeyText(secret));
  return secret;
}

std::string readSigningKey(const std::string& path) {
  std::string text = readFile(path);
  std::string secret;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // After a last line without a newline this is one past the size, which ends the loop.
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The first test refuses a second key line, as secret is filled by then. Only a line with the
    // prefix reaches fromHex.
    if (!secret.empty() || line.compare(0, secretPrefix.size(), secretPrefix) != 0 ||
        !fromHex(std::string_view(line).substr(secretPrefix.size()), secret) || secret.size() != ed25519KeySize)
      throw failure(path + " is no signing key file (keygen writes one)");
  }
  // Reached by an empty file or one of comments alone.
  if (secret.empty()) throw failure(path + " is no signing key file (keygen writes one)");
  return secret;
}

}  // namespace yd
