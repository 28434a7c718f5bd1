/*
 * Counts the blobs that were written and puts the result of a publish, refresh or release into one
 * line.
 */
#include "core/tools/publish_summary.h"

#include <cstdio>

#include "core/base/utc_text.h"

namespace yd {

std::string publishSummary(const publishResult& r, bool isSigned) {
  uint64_t added = 0, addedBytes = 0;
  for (const publishedBlob& b : r.blobs) {
    if (b.existed) continue;
    ++added;
    addedBytes += uint64_t(b.size);
  }
  char sizes[128];
  std::snprintf(sizes, sizeof sizes, "%zu %s, %llu new (%.1f MB), %llu unchanged", r.blobs.size(),
                r.blobs.size() == 1 ? "blob" : "blobs", (unsigned long long)added, double(addedBytes) / 1e6,
                (unsigned long long)(r.blobs.size() - added));
  // The first match wins, so an unsigned build never shows an expiry. MB are millions of bytes:
  // new blobs of 5,000,000 and 9,200,000 bytes give 14.2 MB.
  std::string tail = !isSigned        ? "unsigned"
                     : r.expires <= 0 ? "never expires"
                                      : "expires " + utcText(r.expires) + (r.expiryKept ? " (kept)" : "");
  return "build " + r.build + ", serial " + std::to_string(r.serial) + ": " + sizes + "; " + tail;
}

}  // namespace yd
