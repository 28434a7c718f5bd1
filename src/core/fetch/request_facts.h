#pragma once
// What one request learned of its host beside the blob's bytes: the pool,
// not the request, acts on it (fewer connections for a busy server, more
// for one that answers over HTTP/2).
#include <string>

#include "platform/http.h"

namespace yd {

struct requestFacts {
  bool answered = false;  // a final head arrived
  bool http2 = false;
  int status = 0;          // the final status, when it was an error
  std::string retryAfter;  // as a busy server sent it

  void heard(const httpHead& h) {
    answered = true;
    http2 = http2 || h.http2;
  }
  // The server said it is busy: 503 or 429.
  bool busy() const { return status == 503 || status == 429; }
};

}  // namespace yd
