#pragma once
// Decodes a gzip-compressed body as it arrives, for systems whose WinHTTP
// cannot decompress by itself (before Windows 8.1, and wine).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace yd {

class gzipBody {
 public:
  gzipBody();
  ~gzipBody();
  gzipBody(const gzipBody&) = delete;
  gzipBody& operator=(const gzipBody&) = delete;

  // Feeds compressed bytes and hands the decoded ones to `out`, in pieces of
  // at most 64 KiB. Returns "" or why the bytes are no gzip stream; bytes
  // after the stream's end are an error too.
  std::string feed(std::string_view in, const std::function<void(std::string_view)>& out);
  // "" when the stream came to its end, else why not.
  std::string finish() const;

 private:
  std::unique_ptr<z_stream_s> z_;
  bool open_ = false, ended_ = false;
};

}  // namespace yd
