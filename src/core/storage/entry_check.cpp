#include "core/storage/entry_check.h"

#include <algorithm>

#include "platform/files.h"

namespace yd {

namespace {
// Pieces large enough to read quickly, small enough to hold many at once.
constexpr uint64_t readPiece = 1 << 20;
}  // namespace

blteVerifier checkStored(const storedReader& read, std::string_view ekey, uint64_t size, std::string_view sha256,
                         const std::function<void(uint64_t, std::string_view)>& copy) {
  blteVerifier v(ekey, size, sha256);
  for (uint64_t at = 0; at < size;) {
    std::string piece = read(at, size_t(std::min<uint64_t>(readPiece, size - at)));
    if (piece.empty() || !v.feed(piece)) break;
    if (copy) copy(at, piece);
    at += piece.size();
  }
  return v;
}

void finishEntry(stagingFile& f, uint64_t entryAt, std::string_view header) { f.writeAt(entryAt, header); }

}  // namespace yd
