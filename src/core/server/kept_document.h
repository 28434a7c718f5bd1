#pragma once
// A server document that a client folder accepted, kept there with the
// validator it came with, so that the next check asks for it conditionally
// (If-None-Match, else If-Modified-Since) and a "304 Not Modified" costs one
// round trip and no body. The kept copy is only ever a candidate: the caller
// checks it exactly as a fresh body, and fetches the document in full when
// it fails. Documents are asked for gzip-compressed where the server offers.
// A document that changed within two seconds of its fetch gets no validator
// (see answerOf): its server could not tell it from its successor.
//
// The file, written whole:
//   yarrowdune kept document 1
//   path <the server path it came from>
//   etag <the ETag, as sent>                  (when the server sent one)
//   last-modified <the Last-Modified, as sent> (when the server sent one)
//   <empty line>
//   <the body, exactly as received>
#include <optional>
#include <string>

namespace yd {

struct keptDocument {
  std::string path;  // server path, beginning with "/"
  std::string etag, lastModified;
  std::string body;
};

// The copy of `path` in `file`; nothing when there is none, it holds another
// path or no validator, or it is damaged (the next fetch is then a full one).
std::optional<keptDocument> readKeptDocument(const std::string& file, const std::string& path) noexcept;

// The file's text for `d`, which must carry a validator.
std::string keptDocumentText(const keptDocument& d);

// One answer for a document: the body, and whether it is the kept copy's.
struct documentAnswer {
  keptDocument document;  // its validators are the answer's
  bool fromKept = false;
};

// Fetches `path` as download does (three attempts, its failures), asking
// conditionally on `kept` when given. A 304 to a request without a validator
// is a failure like any other status.
documentAnswer fetchDocument(const std::string& path, const keptDocument* kept);
// One attempt of the same: "" and the answer, or the error text.
std::string tryDocument(const std::string& path, const keptDocument* kept, documentAnswer& out);

}  // namespace yd
