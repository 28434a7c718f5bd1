#include "core/storage/index_file.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <utility>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/storage/lookup3.h"
#include "platform/files.h"

namespace yd {
namespace {

const char* const incomplete = " (the client storage is incomplete; run a repair or restore)";

// The entries block starts at 8 + H rounded up to a multiple of 16. Computed
// in 64 bits so that a damaged H cannot wrap around.
uint64_t entriesAt(uint32_t h) { return (uint64_t(h) + 23) & ~uint64_t(15); }

}  // namespace

size_t index::capacity() const {
  if (pad + 8 > idxFileSize) return 0;
  return size_t(idxFileSize - pad - 8) / idxEntrySize;
}

bool index::fits() const { return pad + 8 <= idxFileSize && records.size() <= capacity(); }

std::string index::bytes() const {
  if (!fits()) {
    throw failure("index " + name + " is full: " + std::to_string(records.size()) + " records, room for " +
                  std::to_string(capacity()));
  }
  std::string out(idxFileSize, '\0');
  storeLE32(out, 0, uint32_t(header.size()));
  storeLE32(out, 4, hashlittle2(header, 0, 0).first);
  out.replace(8, header.size(), header);

  // Entries go straight into the output and are hashed where they stand.
  size_t at = size_t(pad) + 8;
  uint32_t pc = 0, pb = 0;
  size_t count = records.size();
  records.copyTo(out.data() + at);
  for (size_t end = at + count * idxEntrySize; at < end; at += idxEntrySize)
    std::tie(pc, pb) = hashlittle2(std::string_view(out).substr(at, idxEntrySize), pc, pb);
  storeLE32(out, size_t(pad), uint32_t(records.size() * idxEntrySize));
  storeLE32(out, size_t(pad) + 4, pc);
  return out;
}

void index::set(std::string_view key, uint32_t archive, uint32_t offset, uint32_t size) {
  std::string value(idxKeySize, '\0');
  storeBE40(value, 0, (uint64_t(archive) << 30) + offset);
  storeLE32(value, 5, size);
  records.put(key.substr(0, idxKeySize), value);
}

uint32_t index::maxArchive() const {
  uint32_t m = 0;
  for (const auto& [key, value] : records) m = std::max(m, uint32_t(loadBE40(value, 0) >> 30));
  return m;
}

index readIndex(const std::string& p) {
  std::string name = baseName(p);
  std::string file;
  try {
    file = readFile(p);
  } catch (const failure&) {
    throw failure("missing " + name + incomplete);
  }
  if (file.size() < 16) throw failure("truncated index file " + name + incomplete);
  if (byteAt(file, 12) != 4 || byteAt(file, 13) != 5 || byteAt(file, 14) != 9 || byteAt(file, 15) != 30) {
    throw failure("unexpected index format in " + name);
  }
  uint32_t h = loadLE32(file, 0);
  // The four format bytes above belong to the header block: a shorter block
  // leaves them in the padding, which is written back as zeros.
  if (h < 8) throw failure("truncated index file " + name + incomplete);
  uint64_t pad = entriesAt(h);
  if (pad + 4 > file.size()) throw failure("truncated index file " + name + incomplete);
  uint32_t length = loadLE32(file, size_t(pad));
  // The entries hash word and all L announced bytes must be present.
  if (pad + 8 + length > file.size()) throw failure("truncated index file " + name + incomplete);

  index out;
  out.header = file.substr(8, h);
  out.pad = pad;
  out.name = name;
  // A remainder of L mod 18 is no whole entry and is ignored; later entries
  // replace earlier ones with the same key.
  out.records.assign(std::move(file), size_t(pad) + 8, length);
  return out;
}

int bucket(std::string_view k) {
  uint8_t x = 0;
  for (size_t i = 0; i < idxKeySize; ++i) x ^= byteAt(k, i);
  return (x >> 4) ^ (x & 15);
}

std::string idxName(int b, uint32_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "%02x%08x.idx", unsigned(b), unsigned(v));
  return text;
}

}  // namespace yd
