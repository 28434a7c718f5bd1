#pragma once
// The realm operator's manifest signing key on disk: a text file holding the
// Ed25519 secret key (its 32-byte seed) as hexadecimal, with a comment that
// says what it is and its public key:
//
//   # Yarrowdune manifest signing key. Keep it secret: ...
//   # public key ed25519:<64 hex digits>
//   ed25519-secret:<64 hex digits>
//
// Lines starting with "#" and blank lines are ignored when reading.
#include <string>

namespace yd {

// The file's text for a secret key.
std::string signingKeyText(const std::string& secret);

// Creates a key file with a new secret key (owner-only, never over an
// existing file) and returns the secret.
std::string createSigningKey(const std::string& path);

// The secret key held in a key file. Raises a failure naming the file.
std::string readSigningKey(const std::string& path);

}  // namespace yd
