#pragma once
// Incremental digests by libgcrypt, which serves both builds. A stream is
// fed pieces in order; digest() may be taken at any time and does not end it.
// Streams copy like values (a copy continues from the same point).
#include <string>
#include <string_view>

struct gcry_md_handle;  // libgcrypt's digest state, kept out of the callers

namespace yd {

class hashStream {
 public:
  enum class function { md5, sha256 };

  explicit hashStream(function f);
  ~hashStream();
  hashStream(const hashStream& other);
  hashStream& operator=(const hashStream& other);
  // A moved-from stream may only be destroyed or assigned to.
  hashStream(hashStream&& other) noexcept;
  hashStream& operator=(hashStream&& other) noexcept;

  void update(std::string_view data);
  // The raw digest bytes of everything fed so far.
  std::string digest() const;

 private:
  gcry_md_handle* h_;
};

// Readies libgcrypt once per process; every use of it calls this first.
void cryptoReady();

}  // namespace yd
