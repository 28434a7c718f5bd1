#pragma once
// The envelope that signs a document of the patch server: a first line that
// says what the document is, the signer's public key, an Ed25519 signature
// over the body, an empty line, then the body's exact bytes:
//
//   <magic line>\n
//   key ed25519:<64 hex digits>\n
//   signature <128 hex digits>\n
//   \n
//   <body>
//
// Each kind of document has its own magic line, so that a signature made
// for one kind is never read as the other.
#include <string>
#include <string_view>

namespace yd {

struct signedEnvelope {
  std::string signer;     // the key line's text, as the document states it
  std::string signature;  // 64 bytes
  std::string_view body;  // points into the document
};

// Splits a document. Raises `notSigned` when it does not begin with `magic`
// (which ends in a line feed), `malformed` when its header is not as above.
signedEnvelope readEnvelope(std::string_view document, std::string_view magic, const std::string& notSigned,
                            const std::string& malformed);

// The document for `body`, signed with the secret key. REQUIRES: the body
// is no longer than ed25519MessageLimit.
std::string sealEnvelope(std::string_view magic, std::string_view body, const std::string& secretKey);

// A body of any length is signed through its digest: the signature covers
// the magic line followed by "sha512 <128 hex digits of the body's SHA-512>\n".
std::string digestStatement(std::string_view magic, std::string_view body);
std::string sealDigestEnvelope(std::string_view magic, std::string_view body, const std::string& secretKey);

}  // namespace yd
