#pragma once
// Range requests for parts of a file (RFC 9110 14): the header that asks for
// several spans at once, the Content-Range of a 206 answer, and the
// "multipart/byteranges" body in which a server answers several spans.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yd {

struct byteSpan {
  uint64_t from = 0, to = 0;  // [from, to)
};

// "Range: bytes=0-99,200-299". REQUIRES: spans not empty, none empty.
std::string rangeHeader(const std::vector<byteSpan>& spans);

// The span of "bytes FIRST-LAST/COMPLETE" when COMPLETE is `size` and the
// span lies within it.
std::optional<byteSpan> contentRangeSpan(std::string_view value, uint64_t size);

// The boundary of a "multipart/byteranges; boundary=..." content type; empty
// for any other type.
std::string byterangesBoundary(std::string_view contentType);

// Reads a multipart/byteranges body as it streams in and hands each part's
// bytes on with their place in the file of `size` bytes.
class byterangesReader {
 public:
  using sink = std::function<void(uint64_t at, std::string_view bytes)>;
  byterangesReader(std::string boundary, uint64_t size, sink out);
  // False once the body is found malformed (then it stays so).
  bool feed(std::string_view piece);
  // The closing delimiter was read.
  bool finished() const { return finished_; }

 private:
  bool fail() { return !(failed_ = true); }
  std::string delimiter_;
  uint64_t size_;
  sink out_;
  std::string text_;   // delimiter and part headers, until they are complete
  uint64_t left_ = 0;  // bytes of the current part still to come
  uint64_t at_ = 0;    // where they go
  bool failed_ = false, finished_ = false;
};

}  // namespace yd
