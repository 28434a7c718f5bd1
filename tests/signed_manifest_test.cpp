// The cryptography under the signed manifest, against published test
// vectors, and the signed document's checks.
#include "core/server/signed_manifest.h"

#include <gtest/gtest.h>

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/md5.h"
#include "core/base/sha256.h"
#include "failure_of.h"
#include "signing_keys.h"

namespace yd {
using namespace yd::testing;

// The one-call sums are pinned to fixed hex first, so sha256sum can then serve as the expected
// value for the incremental object. For md5 the two forms are only compared with each other.
TEST(Digests, MatchPublishedVectorsAndStreamInPieces) {
  EXPECT_EQ(sha256sum(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256sum("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes this input has no room left in its 64-byte block for the padding byte and the
  // 8-byte length, so it also covers the extra padding block.
  EXPECT_EQ(sha256sum("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A copy goes on from where the original was; reading a digest ends neither.
  sha256 h;
  h.update("ab");
  // Copied with "ab" already absorbed. The two then part ways to "abc" and "abx", so state shared
  // between them would spoil one of the sums.
  sha256 copy = h;
  EXPECT_EQ(toHex(h.digest()), sha256sum("ab"));
  h.update("c");
  copy.update("x");
  EXPECT_EQ(toHex(h.digest()), sha256sum("abc"));
  EXPECT_EQ(toHex(copy.digest()), sha256sum("abx"));
  md5 m;
  m = md5();
  m.update("abc");
  EXPECT_EQ(toHex(m.digest()), md5sum("abc"));
}

TEST(Ed25519, MatchesTheRfc8032VectorsAndRefusesAnyChange) {
  // RFC 8032, section 7.1, tests 1 and 2.
  EXPECT_EQ(toHex(publicKeyOf(testSecretKey)), "d7502bc03170e799ae455f111530d770c58e34cc7ea130c80130f324cf2d3796");
  // Ed25519 signing is deterministic, with no random input, which is why a signature can be
  // compared with fixed bytes.
  EXPECT_EQ(toHex(signMessage(testSecretKey, "")),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
            "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_EQ(toHex(publicKeyOf(otherSecretKey)), "3d4c75493b44d9cc4aa634042807dea7179273ed2cc7aa6f7f939ee1f1ae05f7");
  EXPECT_EQ(toHex(signMessage(otherSecretKey, fromHex("72"))),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

  std::string pub = publicKeyOf(testSecretKey), sig = signMessage(testSecretKey, "message");
  EXPECT_TRUE(verifyMessage(pub, "message", sig));
  EXPECT_FALSE(verifyMessage(pub, "messagE", sig));
  EXPECT_FALSE(verifyMessage(publicKeyOf(otherSecretKey), "message", sig));
  std::string flipped = sig;
  // Byte 40 lies in the second half of the 64-byte signature, the scalar S; the point R in bytes 0
  // to 31 stays as signed.
  flipped[40] ^= 1;
  EXPECT_FALSE(verifyMessage(pub, "message", flipped));
  EXPECT_FALSE(verifyMessage(pub, "message", sig.substr(1)));
  EXPECT_FALSE(verifyMessage(std::string(32, '\xff'), "message", sig));  // no point on the curve
  // Keys whose y coordinate fits in 192 bits made libgcrypt abort the process.
  for (std::string key : {pub.substr(0, 24) + std::string(8, '\0'), pub.substr(0, 24) + std::string(7, '\0') + "\x80",
                          std::string(1, '\1') + std::string(31, '\0'), std::string(32, '\0')})
    EXPECT_FALSE(verifyMessage(key, "message", sig)) << toHex(key);
  // The key is little-endian, so its last byte is the top one. The 0x80 above is only the sign bit
  // of x and leaves y short, while 0x01 here lifts y past 192 bits; the answer must still be
  // false.
  EXPECT_FALSE(verifyMessage(pub.substr(0, 24) + std::string(7, '\0') + "\x01", "message", sig));
  EXPECT_NE(newSecretKey(), newSecretKey());
}

TEST(SignedManifest, OpensOnlyTheExactBytesSignedByTheRealmsKey) {
  const std::string manifest = "{\"build\": \"x\"}\n";
  const std::string doc = signManifest(manifest, testSecretKey);
  const std::string key = testPublicKey();
  // The header runs up to and including the first empty line, hence the + 2; the manifest's own
  // bytes follow unchanged.
  EXPECT_EQ(doc.substr(0, doc.find("\n\n") + 2), "yarrowdune signed manifest 1\nkey " + key + "\nsignature " +
                                                     toHex(signMessage(testSecretKey, manifest)) + "\n\n");
  EXPECT_EQ(openSignedManifest(doc, key), manifest);

  const std::string notOurs = "the server's manifest is not signed by this realm's key";
  std::string tampered = doc;
  // The manifest ends in a quote, a brace and a newline, so this turns the closing quote into '#'
  // and leaves the header intact.
  tampered[tampered.size() - 3] ^= 1;
  std::string otherKeyDoc = signManifest(manifest, otherSecretKey);
  std::string keyLineSwapped = otherKeyDoc;  // claims our key, signed by another
  // Both key texts have the same length, so key.size() covers exactly the other key. The signature
  // line is untouched.
  keyLineSwapped.replace(keyLineSwapped.find("ed25519:"), key.size(), key);
  // An unknown first line gives "not signed", a header that cannot be read gives "malformed", and
  // a readable header whose signature does not hold gives notOurs. The key is added to the message
  // only when the document names a different one.
  struct {
    const char* name;
    std::string document;
    std::string message;
  } cases[] = {
      {"a manifest byte changed", tampered, notOurs},
      {"a byte added", doc + " ", notOurs},
      {"signed by another key", otherKeyDoc,
       notOurs + " (it names the key " + publicKeyText(publicKeyOf(otherSecretKey)) + ")"},
      {"another key's signature under our key line", keyLineSwapped, notOurs},
      {"an unsigned manifest", manifest, "the server's manifest is not signed"},
      {"empty", "", "the server's manifest is not signed"},
      {"no signature line", "yarrowdune signed manifest 1\nkey " + key + "\n\n" + manifest,
       "the server's manifest has a malformed signature"},
      {"short signature", "yarrowdune signed manifest 1\nkey " + key + "\nsignature abcd\n\n" + manifest,
       "the server's manifest has a malformed signature"},
      {"no empty line", doc.substr(0, doc.find("\n\n") + 1) + manifest,
       "the server's manifest has a malformed signature"},
  };
  for (auto& c : cases) EXPECT_EQ(failureOf([&] { openSignedManifest(c.document, key); }), c.message) << c.name;
}

TEST(SignedManifest, KeyTextsRoundTripAndRefuseOtherForms) {
  std::string pub = publicKeyOf(testSecretKey);
  EXPECT_EQ(parsePublicKey(publicKeyText(pub)), pub);
  // Refusal is an empty string, not a failure, so callers have to check for it. The third text is
  // valid hex but one byte too long; the last has the right length but no hex digits.
  for (std::string bad : {std::string(""), publicKeyText(pub).substr(1), "ed25519:" + toHex(pub) + "00",
                          "ed448:" + toHex(pub), "ed25519:" + std::string(64, 'g')})
    EXPECT_EQ(parsePublicKey(bad), "") << bad;
}

// libgcrypt aborts the process on a message of 64 KiB or more: a long
// manifest is signed through its digest, and a long message is refused.
TEST(SignedManifest, ALongManifestIsSignedThroughItsDigestAndNothingAborts) {
  EXPECT_EQ(sha512sum("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d44236"
            "43ce80e2a9ac94fa54ca49f");
  // 200,000 letters plus 15 bytes of JSON around them, well past the 65,536 byte limit.
  const std::string longManifest = "{\"message\": \"" + std::string(200000, 'x') + "\"}";
  std::string doc = signManifest(longManifest, testSecretKey);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(doc.rfind("yarrowdune signed manifest 2\n", 0), 0u);
  EXPECT_EQ(openSignedManifest(doc, testPublicKey()), longManifest);
  std::string changed = doc;
  // Only a quote and a brace follow the run of x, so this lands on its fourth letter from the end:
  // same length, other content.
  changed[changed.size() - 5] = 'y';
  EXPECT_EQ(failureOf([&] { openSignedManifest(changed, testPublicKey()); }),
            "the server's manifest is not signed by this realm's key");
  // The same bytes under the first form, as a hostile server might send them.
  std::string whole = "yarrowdune signed manifest 1" + doc.substr(doc.find('\n'));
  // Everything from the first newline on is kept, so key, signature and manifest are the real ones
  // and only the form number differs. The refusal must read like that of a bad signature.
  EXPECT_EQ(failureOf([&] { openSignedManifest(whole, testPublicKey()); }),
            "the server's manifest is not signed by this realm's key");
  EXPECT_FALSE(verifyMessage(publicKeyOf(testSecretKey), longManifest, std::string(64, '\0')));
  // Verifying can answer false, but signing has no such result, so it must fail. Just the presence
  // of a message is checked, not its wording.
  EXPECT_NE(failureOf([&] { signMessage(testSecretKey, longManifest); }), "");
  // A short one keeps the first form.
  EXPECT_EQ(signManifest("{}", testSecretKey).rfind("yarrowdune signed manifest 1\n", 0), 0u);
}

}  // namespace yd
