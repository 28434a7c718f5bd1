#include "core/base/hash_stream.h"

#include <gcrypt.h>

#include <mutex>
#include <utility>

#include "core/base/failure.h"

namespace yd {
namespace {

int algorithmOf(hashStream::function f) { return f == hashStream::function::md5 ? GCRY_MD_MD5 : GCRY_MD_SHA256; }

[[noreturn]] void cryptoFailure(gcry_error_t e) { throw failure(std::string("libgcrypt: ") + gcry_strerror(e)); }

}  // namespace

void cryptoReady() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No secure memory: nothing this program hashes or verifies is secret,
    // and the operator's signing key lives only as long as one publish.
    if (!gcry_check_version(GCRYPT_VERSION))
      throw failure("libgcrypt is older than the one this program was built with");
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

hashStream::hashStream(function f) : h_(nullptr) {
  cryptoReady();
  if (gcry_error_t e = gcry_md_open(&h_, algorithmOf(f), 0)) cryptoFailure(e);
}

hashStream::~hashStream() { gcry_md_close(h_); }

hashStream::hashStream(const hashStream& other) : h_(nullptr) {
  if (gcry_error_t e = gcry_md_copy(&h_, other.h_)) cryptoFailure(e);
}

hashStream& hashStream::operator=(const hashStream& other) {
  if (this != &other) {
    gcry_md_hd_t copy = nullptr;
    if (gcry_error_t e = gcry_md_copy(&copy, other.h_)) cryptoFailure(e);
    gcry_md_close(h_);
    h_ = copy;
  }
  return *this;
}

hashStream::hashStream(hashStream&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }

hashStream& hashStream::operator=(hashStream&& other) noexcept {
  std::swap(h_, other.h_);
  return *this;
}

void hashStream::update(std::string_view data) { gcry_md_write(h_, data.data(), data.size()); }

std::string hashStream::digest() const {
  // Reading finalises a handle, so read a copy and keep this one open.
  gcry_md_hd_t end = nullptr;
  if (gcry_error_t e = gcry_md_copy(&end, h_)) cryptoFailure(e);
  int algorithm = gcry_md_get_algo(end);
  std::string out(reinterpret_cast<const char*>(gcry_md_read(end, algorithm)), gcry_md_get_algo_dlen(algorithm));
  gcry_md_close(end);
  return out;
}

}  // namespace yd
