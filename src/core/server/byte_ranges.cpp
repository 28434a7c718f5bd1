/*
 * Builds range requests and takes their answers apart. The parsers return nothing, or an empty
 * boundary, for text they do not accept. byterangesReader alternates between two states: while
 * left_ is above zero, bytes go straight to the sink, and otherwise they gather in text_ until a
 * delimiter and its headers are complete. Pieces may therefore be cut anywhere, even inside a
 * delimiter.
 */
#include "core/server/byte_ranges.h"

#include <algorithm>
#include <cctype>

namespace yd {
namespace {

// Part headers are a few short lines; more is no byteranges body.
constexpr size_t headLimit = 8192;

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> decimal(std::string_view s) {
  // Nineteen digits reach at most 9999999999999999999, which still fits in 64 bits, so the loop
  // cannot overflow.
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  return v;
}

}  // namespace

std::string rangeHeader(const std::vector<byteSpan>& spans) {
  std::string h = "Range: bytes=";
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i) h += ",";
    // HTTP ranges include their last byte: the span [0, 100) is written 0-99, and an empty span at
    // 0 would wrap around.
    h += std::to_string(spans[i].from) + "-" + std::to_string(spans[i].to - 1);
  }
  return h;
}

std::optional<byteSpan> contentRangeSpan(std::string_view v, uint64_t size) {
  v = trim(v);
  if (v.size() < 6 || !equalNoCase(v.substr(0, 6), "bytes ")) return std::nullopt;
  v.remove_prefix(6);
  size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = decimal(v.substr(0, dash)), last = decimal(v.substr(dash + 1, slash - dash - 1)),
       complete = decimal(v.substr(slash + 1));
  // For size 500, "0-99/500" gives [0, 100); a last byte of 500, a complete length of "*" or a
  // reversed pair is refused.
  if (!first || !last || !complete || *complete != size || *first > *last || *last >= size) return std::nullopt;
  return byteSpan{*first, *last + 1};
}

std::string byterangesBoundary(std::string_view type) {
  size_t semi = type.find(';');
  if (!equalNoCase(trim(type.substr(0, semi)), "multipart/byteranges") || semi == std::string_view::npos) return "";
  for (std::string_view rest = type.substr(semi + 1); !rest.empty();) {
    size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    size_t eq = param.find('=');
    if (eq == std::string_view::npos || !equalNoCase(trim(param.substr(0, eq)), "boundary")) continue;
    std::string_view b = trim(param.substr(eq + 1));
    if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
    return std::string(b);
  }
  return "";
}

byterangesReader::byterangesReader(std::string boundary, uint64_t size, sink out)
    : delimiter_("--" + std::move(boundary)), size_(size), out_(std::move(out)) {}

bool byterangesReader::feed(std::string_view piece) {
  std::string rest;  // what followed a part's headers in the same piece
  while (!piece.empty()) {
    if (failed_) return false;
    if (finished_) return true;  // an epilogue is ignored
    if (left_ > 0) {
      size_t n = size_t(std::min<uint64_t>(left_, piece.size()));
      out_(at_, piece.substr(0, n));
      at_ += n;
      left_ -= n;
      piece.remove_prefix(n);
      continue;
    }
    // Between parts: the delimiter line, then the part's header lines.
    text_.append(piece);
    piece = {};
    // With the delimiter "--B", the leftover "\r\n--B--" matches at 2, so the line end after a
    // part's data is skipped and the "--" at 5 ends the body.
    size_t d = text_.find(delimiter_);
    if (d == std::string::npos) {
      if (text_.size() > headLimit) return fail();
      break;
    }
    size_t after = d + delimiter_.size();
    // Two more bytes are needed to tell the closing "--" from a part's line end.
    if (text_.size() < after + 2) break;
    if (text_.compare(after, 2, "--") == 0) {
      finished_ = true;
      return true;
    }
    size_t end = text_.find("\r\n\r\n", after);
    if (end == std::string::npos) {
      if (text_.size() - d > headLimit) return fail();
      break;
    }
    std::optional<byteSpan> span;
    // Starts at the line end of the delimiter itself; each header lies between one CRLF and the
    // next, and the loop stops at the blank line.
    for (size_t line = text_.find("\r\n", after); line != std::string::npos && line < end;) {
      size_t next = text_.find("\r\n", line + 2);
      std::string_view l = std::string_view(text_).substr(line + 2, next - line - 2);
      size_t colon = l.find(':');
      if (colon != std::string_view::npos && equalNoCase(trim(l.substr(0, colon)), "content-range"))
        span = contentRangeSpan(l.substr(colon + 1), size_);
      line = next;
    }
    if (!span) return fail();
    at_ = span->from;
    left_ = span->to - span->from;
    // Copied out before text_ is cleared, because piece views this copy on the next turn.
    rest = text_.substr(end + 4);
    text_.clear();
    piece = rest;
  }
  return !failed_;
}

}  // namespace yd
