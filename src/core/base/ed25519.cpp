#include "core/base/ed25519.h"

#include <gcrypt.h>

#include <algorithm>
#include <memory>

#include "core/base/failure.h"
#include "core/base/hash_stream.h"

namespace yd {
namespace {

struct sexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using sexp = std::unique_ptr<gcry_sexp, sexpFree>;

struct contextFree {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};

[[noreturn]] void cryptoFailure(const char* what, gcry_error_t e) {
  throw failure(std::string("cannot ") + what + ": libgcrypt: " + gcry_strerror(e));
}

// gcry_sexp_build reads its %b arguments as (int length, const char* bytes).
template <class... Args>
sexp build(const char* what, const char* format, Args... args) {
  // The arguments travel through C varargs, where nothing converts them: a %b length must already
  // be an int, hence the int(...) casts at the callers.
  gcry_sexp_t s = nullptr;
  if (gcry_error_t e = gcry_sexp_build(&s, nullptr, format, args...)) cryptoFailure(what, e);
  return sexp(s);
}

sexp secretKey(const std::string& secret) {
  // The %b format takes any length, so a wrong size has to be stopped here.
  if (secret.size() != ed25519KeySize) throw failure("an Ed25519 secret key has 32 bytes");
  return build("read the secret key", "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))", int(secret.size()),
               secret.data());
}

// The message as EdDSA takes it: PureEdDSA, SHA-512 inside the signature.
sexp messageData(std::string_view message) {
  // The length fits an int because signMessage and verifyMessage both refuse more than
  // ed25519MessageLimit bytes before they get here.
  return build("read the message", "(data (flags eddsa) (hash-algo sha512) (value %b))", int(message.size()),
               message.data());
}

// Finds the list headed by `name`, such as (r bytes), and copies its element 1; element 0 is the
// name itself. The copy is needed because `p` points into `token`, which is released on return.
std::string tokenBytes(const sexp& s, const char* name) {
  sexp token(gcry_sexp_find_token(s.get(), name, 0));
  size_t n = 0;
  const char* p = token ? gcry_sexp_nth_data(token.get(), 1, &n) : nullptr;
  if (!p) throw failure(std::string("libgcrypt gave no ") + name);
  return std::string(p, n);
}

// libgcrypt may drop leading zero bytes of r and s: put them back.
std::string padded(std::string bytes) {
  // A 31-byte value gets 32 - 31 = 1 zero in front. The min keeps the unsigned subtraction from
  // wrapping when the value is longer than 32 bytes.
  return std::string(ed25519KeySize - std::min(bytes.size(), ed25519KeySize), '\0') + bytes;
}

}  // namespace

std::string newSecretKey() {
  cryptoReady();
  std::string seed(ed25519KeySize, '\0');
  // Any 32 bytes make a usable seed, since Ed25519 hashes it to get the scalar, so no value has to
  // be rejected and drawn again.
  gcry_randomize(seed.data(), seed.size(), GCRY_VERY_STRONG_RANDOM);
  return seed;
}

std::string publicKeyOf(const std::string& secret) {
  cryptoReady();
  sexp key = secretKey(secret);
  gcry_ctx_t raw = nullptr;
  if (gcry_error_t e = gcry_mpi_ec_new(&raw, key.get(), nullptr)) cryptoFailure("read the secret key", e);
  std::unique_ptr<gcry_context, contextFree> ctx(raw);
  // "q@eddsa": the point in its compressed 32-byte encoding, computed from d.
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx.get(), 1);
  if (!q) throw failure("cannot derive the public key");
  unsigned int bits = 0;
  const void* p = gcry_mpi_get_opaque(q, &bits);
  // The opaque length is in bits: 256 / 8 = 32 bytes. The bytes are copied before `q` is released,
  // because `p` points into it.
  std::string out = p ? std::string(static_cast<const char*>(p), bits / 8) : std::string();
  gcry_mpi_release(q);
  // This also catches a null `p`, which left `out` empty.
  if (out.size() != ed25519KeySize) throw failure("cannot derive the public key");
  return out;
}

std::string signMessage(const std::string& secret, std::string_view message) {
  if (message.size() > ed25519MessageLimit)
    throw failure("cannot sign " + std::to_string(message.size()) + " bytes at once: libgcrypt takes at most " +
                  std::to_string(ed25519MessageLimit));
  cryptoReady();
  sexp key = secretKey(secret);
  sexp data = messageData(message);
  gcry_sexp_t raw = nullptr;
  if (gcry_error_t e = gcry_pk_sign(&raw, data.get(), key.get())) cryptoFailure("sign", e);
  sexp sig(raw);
  // 32 bytes of r, then 32 of s: verifyMessage splits the signature at the same place.
  return padded(tokenBytes(sig, "r")) + padded(tokenBytes(sig, "s"));
}

bool verifyMessage(const std::string& publicKey, std::string_view message, const std::string& signature) {
  if (publicKey.size() != ed25519KeySize || signature.size() != ed25519SignatureSize ||
      message.size() > ed25519MessageLimit)
    return false;
  // libgcrypt 1.10 aborts the whole process when the key's y coordinate
  // fits in 192 bits (its last eight bytes zero, the sign bit aside). Keys
  // read from a patch server tree reach here before anything vouches for
  // them, so such a key is refused; a real key is one with odds of 2^-63.
  if (publicKey.find_first_not_of('\0', 24) >= 31 && (publicKey[31] & 0x7f) == 0) return false;
  cryptoReady();
  gcry_sexp_t key = nullptr, sig = nullptr;
  if (gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", int(publicKey.size()),
                      publicKey.data()))
    return false;
  sexp keyHeld(key);
  if (gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32))
    return false;
  sexp sigHeld(sig);
  sexp data = messageData(message);
  return gcry_pk_verify(sigHeld.get(), data.get(), keyHeld.get()) == 0;
}

}  // namespace yd
