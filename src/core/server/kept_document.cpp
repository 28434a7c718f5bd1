#include "core/server/kept_document.h"

#include <chrono>

#include "core/base/failure.h"
#include "core/server/patch_server.h"
#include "core/server/retry_after.h"
#include "platform/files.h"

namespace yd {

namespace {

constexpr std::string_view magic = "yarrowdune kept document 1\n";

// A validator goes back to the server as a header value: nothing that could
// end the line or the head, and within what a header line holds.
bool usableValidator(const std::string& v) {
  if (v.empty() || v.size() > 1024) return false;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

conditionalRequest requestFor(const keptDocument* kept) {
  conditionalRequest r;
  r.headers.push_back(acceptGzip);
  if (kept && !kept->etag.empty()) r.headers.push_back("If-None-Match: " + kept->etag);
  else if (kept && !kept->lastModified.empty()) r.headers.push_back("If-Modified-Since: " + kept->lastModified);
  return r;
}

// The answer of an exchange that went through: the kept copy on 304.
std::string answerOf(const std::string& path, const keptDocument* kept, const conditionalRequest& r,
                     std::string body, documentAnswer& out) {
  if (r.head.status == 304) {
    if (!kept) return "304 Not Modified";
    out.document = *kept;
    out.fromKept = true;
    return "";
  }
  out.document.path = path;
  out.document.body = std::move(body);
  // A static server's validators go by the file's time in whole seconds
  // (nginx's ETag too): a document replaced within the second it was
  // fetched in would answer 304 for the older copy. One that changed less
  // than two seconds ago is kept without them, and so fetched in full next
  // time. A server that sends no time is taken at its ETag.
  std::optional<int64_t> changed = httpDate(r.head.lastModified);
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  bool settled = r.head.lastModified.empty() || (changed && *changed <= now - 2);
  out.document.etag = settled && usableValidator(r.head.etag) ? r.head.etag : "";
  out.document.lastModified = settled && changed && usableValidator(r.head.lastModified) ? r.head.lastModified : "";
  out.fromKept = false;
  return "";
}

}  // namespace

std::optional<keptDocument> readKeptDocument(const std::string& file, const std::string& path) noexcept {
  try {
    std::string text;
    if (!readFileIfPresent(file, text, uint64_t(inMemoryLimit(path).most) + 4096)) return std::nullopt;
    if (text.compare(0, magic.size(), magic) != 0) return std::nullopt;
    keptDocument d;
    size_t at = magic.size();
    for (;;) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) return std::nullopt;
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (line.empty()) break;
      size_t space = line.find(' ');
      if (space == std::string::npos) return std::nullopt;
      std::string name = line.substr(0, space), value = line.substr(space + 1);
      if (name == "path") d.path = value;
      else if (name == "etag" && usableValidator(value)) d.etag = value;
      else if (name == "last-modified" && usableValidator(value)) d.lastModified = value;
      else return std::nullopt;
    }
    if (d.path != path || (d.etag.empty() && d.lastModified.empty())) return std::nullopt;
    d.body = text.substr(at);
    return d;
  } catch (...) {
    return std::nullopt;
  }
}

std::string keptDocumentText(const keptDocument& d) {
  std::string text(magic);
  text += "path " + d.path + "\n";
  if (!d.etag.empty()) text += "etag " + d.etag + "\n";
  if (!d.lastModified.empty()) text += "last-modified " + d.lastModified + "\n";
  return text + "\n" + d.body;
}

documentAnswer fetchDocument(const std::string& path, const keptDocument* kept) {
  conditionalRequest r = requestFor(kept);
  std::string body = download(path, r);
  documentAnswer out;
  if (std::string error = answerOf(path, kept, r, std::move(body), out); !error.empty())
    throw failure("cannot download " + path + ": " + error + " (is the server up?)");
  return out;
}

std::string tryDocument(const std::string& path, const keptDocument* kept, documentAnswer& out) {
  conditionalRequest r = requestFor(kept);
  std::string body;
  if (std::string error = get(path, r, body); !error.empty()) return error;
  return answerOf(path, kept, r, std::move(body), out);
}

}  // namespace yd
