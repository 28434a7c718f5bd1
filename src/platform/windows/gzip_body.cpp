/*
 * Inflates a gzip body with zlib, whose state stays in z_ between calls, so a piece may break off
 * anywhere in the stream. feed hands output on before the stream's checksum has been seen. Only
 * finish, called after the last piece, tells whether the body was complete.
 */
#include "platform/windows/gzip_body.h"

#include <zlib.h>

#include <vector>

namespace yd {

gzipBody::gzipBody() : z_(std::make_unique<z_stream_s>()) {
  // 16 above the window size: a gzip header and trailer, not zlib's own.
  open_ = inflateInit2(z_.get(), 16 + MAX_WBITS) == Z_OK;
}

gzipBody::~gzipBody() {
  if (open_) inflateEnd(z_.get());
}

std::string gzipBody::feed(std::string_view in, const std::function<void(std::string_view)>& out) {
  if (!open_) return "cannot start the gzip decoder";
  if (in.empty()) return "";
  if (ended_) return "the server's gzip body goes on after its end";
  std::vector<unsigned char> buf(65536);
  z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z_->avail_in = uInt(in.size());
  while (z_->avail_in > 0) {
    z_->next_out = buf.data();
    z_->avail_out = uInt(buf.size());
    int rc = inflate(z_.get(), Z_NO_FLUSH);
    size_t n = buf.size() - z_->avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && n > 0))
      return std::string("the server's gzip body is damaged (") + (z_->msg ? z_->msg : zError(rc)) + ")";
    if (n) out(std::string_view(reinterpret_cast<const char*>(buf.data()), n));
    if (rc == Z_STREAM_END) {
      ended_ = true;
      // What decoded before the surplus bytes has already gone to `out`.
      if (z_->avail_in > 0) return "the server's gzip body goes on after its end";
    }
  }
  // Decoded bytes may still wait in the decoder once the input is taken.
  while (!ended_) {
    z_->next_out = buf.data();
    z_->avail_out = uInt(buf.size());
    int rc = inflate(z_.get(), Z_NO_FLUSH);
    size_t n = buf.size() - z_->avail_out;
    if (n) out(std::string_view(reinterpret_cast<const char*>(buf.data()), n));
    if (rc == Z_STREAM_END) ended_ = true;
    // With the input used up, no output means the decoder needs the next piece; the Z_BUF_ERROR
    // zlib then gives is no failure.
    if (n == 0 || (rc != Z_OK && rc != Z_STREAM_END)) break;
  }
  return "";
}

// inflate reports the end only after checking the gzip trailer, so a body cut inside the trailer,
// or one never fed, counts as ended early.
std::string gzipBody::finish() const { return ended_ ? "" : "the server's gzip body ended early"; }

}  // namespace yd
