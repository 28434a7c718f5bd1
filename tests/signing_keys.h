#pragma once
// Test keys, never a realm's: the secret keys of RFC 8032's Ed25519 test
// vectors 1 and 2, public test data.
#include <string>

#include "core/base/ed25519.h"
#include "core/base/hex.h"
#include "core/server/signed_manifest.h"

namespace yd::testing {

inline const std::string testSecretKey = fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
inline const std::string otherSecretKey = fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");

// The launcher's key setting for the test key.
inline std::string testPublicKey() { return publicKeyText(publicKeyOf(testSecretKey)); }

}  // namespace yd::testing
