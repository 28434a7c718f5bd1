#pragma once
// Ed25519 signatures (RFC 8032) by libgcrypt. Keys and signatures are raw
// bytes here: a secret key is the 32-byte seed, a public key 32 bytes, a
// signature 64 bytes. Their text forms live with the documents that hold them.
#include <string>
#include <string_view>

namespace yd {

inline constexpr size_t ed25519KeySize = 32;
inline constexpr size_t ed25519SignatureSize = 64;
// libgcrypt keeps each atom of its S-expressions, the message included, in a
// 16-bit length and aborts the process beyond it: longer messages are
// refused here (signMessage raises, verifyMessage is false), never passed on.
inline constexpr size_t ed25519MessageLimit = 60000;

// A new secret key from the system's strong random source.
std::string newSecretKey();
// The public key that belongs to a secret key.
std::string publicKeyOf(const std::string& secret);
// Signs `message` as it is (Ed25519 hashes it itself).
std::string signMessage(const std::string& secret, std::string_view message);
// True only for a signature by `publicKey` over exactly `message`. Keys and
// signatures of the wrong size, and points that are no valid key, are false.
bool verifyMessage(const std::string& publicKey, std::string_view message, const std::string& signature);

}  // namespace yd
