#include "core/storage/blte.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/md5.h"
#include "core/base/sha256.h"
#include "core/storage/archive_entry.h"
#include "core/storage/chunk_cut.h"
#include "platform/files.h"

namespace yd {
namespace {

constexpr size_t window = 64 * 1024;  // bytes read from disk at a time
constexpr size_t tableEntrySize = 24;
constexpr size_t tableStart = 12;
// A chunk without a table entry declares no plain size; zlib itself bounds
// its output to about 1032 times its input.
constexpr uint64_t unboundedPlain = UINT64_MAX - 1;

// Sequential reads of [at, end) of a file through a small window.
class pieces {
 public:
  pieces(inputFile& f, uint64_t at, uint64_t end) : f_(f), pos_(at), end_(end) {}
  uint64_t left() const { return end_ - pos_; }

  // The next up to n bytes; fewer when the window ends or the file is cut
  // short, none at the end. Valid until the next call.
  std::string_view next(size_t n) {
    if (at_ == buf_.size()) {
      buf_ = f_.readAt(pos_, size_t(std::min<uint64_t>(window, left())));
      at_ = 0;
    }
    std::string_view out = std::string_view(buf_).substr(at_, n);
    at_ += out.size();
    pos_ += out.size();
    return out;
  }

  // Exactly n bytes, or false.
  bool take(size_t n, std::string& out) {
    out.clear();
    while (out.size() < n) {
      std::string_view p = next(n - out.size());
      if (p.empty()) return false;
      out.append(p);
    }
    return true;
  }

 private:
  inputFile& f_;
  uint64_t pos_, end_;
  std::string buf_;
  size_t at_ = 0;
};

// Inflates a 'Z' chunk's stream piece by piece and counts what comes out,
// never more than one byte past `limit`: a small chunk may inflate to
// gigabytes, and that excess is known to be wrong without producing it.
class inflater {
 public:
  // `plain`, when given, hears every byte the stream inflates to.
  inflater(uint64_t limit, sha256* plain) : limit_(limit), plain_(plain) {
    if (inflateInit(&z_) != Z_OK) throw failure("zlib cannot start inflating");
  }
  ~inflater() { inflateEnd(&z_); }
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;

  // Returns a problem text, or "".
  std::string feed(std::string_view in) {
    if (ended_) return in.empty() ? "" : "bytes after the end of the zlib stream";
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = uInt(in.size());
    for (;;) {
      uInt room = uInt(std::min<uint64_t>(sizeof out_, limit_ - produced_ + 1));
      z_.next_out = out_;
      z_.avail_out = room;
      int ret = inflate(&z_, Z_NO_FLUSH);
      produced_ += room - z_.avail_out;
      if (produced_ > limit_) return "inflates to more than " + std::to_string(limit_) + " bytes";
      if (plain_) plain_->update(std::string_view(reinterpret_cast<const char*>(out_), room - z_.avail_out));
      if (ret == Z_STREAM_END) {
        ended_ = true;
        return z_.avail_in ? "bytes after the end of the zlib stream" : "";
      }
      if (ret != Z_OK && ret != Z_BUF_ERROR) return std::string("bad zlib stream: ") + (z_.msg ? z_.msg : "error");
      if (z_.avail_in == 0 && z_.avail_out != 0) return "";
    }
  }
  bool ended() const { return ended_; }
  uint64_t produced() const { return produced_; }

 private:
  z_stream z_{};
  Bytef out_[window];
  uint64_t limit_;
  sha256* plain_;
  bool ended_ = false;
  uint64_t produced_ = 0;
};

// Reads one chunk of `size` bytes (encoding byte included). `expect`, when
// given, holds the table's sizes and checksum; `keyer`, when given, is fed the
// chunk's bytes; `plainSum`, when given, its plain bytes (an encrypted
// chunk's are unknown: `opaque` is then set). Returns a problem text, or "".
std::string readChunk(pieces& in, uint64_t size, const blteChunkInfo* expect, blteKeyer* keyer, uint64_t& plain,
                      sha256* plainSum = nullptr, bool* opaque = nullptr) {
  if (size == 0) return "empty chunk (no encoding byte)";
  md5 sum;
  char mode = 0;
  uint64_t seen = 0, body = 0;
  std::unique_ptr<inflater> z;
  std::string problem;
  while (seen < size) {
    std::string_view p = in.next(size_t(std::min<uint64_t>(window, size - seen)));
    if (p.empty()) return "the blob ends inside a chunk";
    if (keyer) keyer->update(p);
    if (expect) sum.update(p);
    if (seen == 0) {
      mode = p[0];
      if (mode == 'Z')
        z = std::make_unique<inflater>(expect ? expect->plainSize : unboundedPlain, plainSum);
      else if (mode == 'E' && opaque)
        *opaque = true;
      else if (mode != 'N' && mode != 'E')
        problem = std::string("unknown chunk encoding '") + mode + "'";
    }
    std::string_view data = seen == 0 ? p.substr(1) : p;
    seen += p.size();
    body += data.size();
    if (z && problem.empty()) problem = z->feed(data);
    if (mode == 'N' && plainSum) plainSum->update(data);
  }
  // A wrong checksum explains whatever else is wrong with the chunk.
  if (expect && expect->md5 != sum.digest()) return "chunk checksum is wrong";
  if (!problem.empty()) return problem;
  if (z && !z->ended()) return "the zlib stream ends early";
  uint64_t out = z ? z->produced() : body;
  // An encrypted chunk's plain size cannot be known without its key.
  if (expect && mode != 'E' && out != expect->plainSize) {
    return "chunk holds " + std::to_string(out) + " bytes, the table says " + std::to_string(expect->plainSize);
  }
  plain += expect ? expect->plainSize : out;
  return "";
}

}  // namespace

std::string encodeChunk(std::string_view plain) {
  uLongf cap = compressBound(uLong(plain.size()));
  std::string z(1 + size_t(cap), '\0');
  z[0] = 'Z';
  int ret = compress2(reinterpret_cast<Bytef*>(z.data() + 1), &cap, reinterpret_cast<const Bytef*>(plain.data()),
                      uLong(plain.size()), Z_DEFAULT_COMPRESSION);
  if (ret != Z_OK) throw failure("zlib cannot compress a chunk (error " + std::to_string(ret) + ")");
  if (size_t(cap) < plain.size()) {
    z.resize(1 + size_t(cap));
    return z;
  }
  std::string n = "N";
  n.append(plain);
  return n;
}

blteChunkInfo chunkInfo(std::string_view encoded, size_t plainSize) {
  md5 sum;
  sum.update(encoded);
  return {uint32_t(encoded.size()), uint32_t(plainSize), sum.digest()};
}

std::string blteHeader(const std::vector<blteChunkInfo>& chunks) {
  std::string h(tableStart + tableEntrySize * chunks.size(), '\0');
  h.replace(0, 4, "BLTE");
  storeBE32(h, 4, uint32_t(h.size()));
  // Flags 0x0F, then the count as 24 bits.
  storeBE32(h, 8, 0x0F000000u | uint32_t(chunks.size() & 0xFFFFFF));
  size_t at = tableStart;
  for (const blteChunkInfo& c : chunks) {
    storeBE32(h, at, c.encodedSize);
    storeBE32(h, at + 4, c.plainSize);
    h.replace(at + 8, 16, c.md5);
    at += tableEntrySize;
  }
  return h;
}

std::string encodeBlte(std::string_view data, bool byContent) {
  std::vector<blteChunkInfo> infos;
  std::string body;
  size_t at = 0;
  do {
    std::string_view plain = data.substr(at, byContent ? nextChunkCut(data.substr(at)) : blteChunkSize);
    std::string chunk = encodeChunk(plain);
    infos.push_back(chunkInfo(chunk, plain.size()));
    body += chunk;
    at += plain.size();
  } while (at < data.size());
  return blteHeader(infos) + body;
}

blteCheck checkBlte(inputFile& f, uint64_t offset, uint64_t length, sha256* plain) {
  blteCheck r;
  auto wrong = [&r](uint64_t at, std::string what) {
    r.problem = std::move(what);
    r.at = at;
    return r;
  };
  blteKeyer keyer;
  pieces in(f, offset, offset + length);
  std::string head;
  if (length < 8 || !in.take(8, head)) return wrong(0, "shorter than 8 bytes");
  if (head.compare(0, 4, "BLTE") != 0) return wrong(0, "does not begin with \"BLTE\"");
  keyer.update(head);
  uint32_t hs = loadBE32(head, 4);

  if (hs == 0) {
    // One chunk without a table; the key covers every byte.
    std::string problem = readChunk(in, length - 8, nullptr, &keyer, r.plainSize, plain, &r.opaque);
    r.key = keyer.key();
    if (!problem.empty()) return wrong(8, problem);
    return r;
  }

  if (hs > length)
    return wrong(4, "header size " + std::to_string(hs) + " exceeds the blob's " + std::to_string(length) + " bytes");
  std::string flags;
  if (hs < tableStart || !in.take(4, flags))
    return wrong(4, "header size " + std::to_string(hs) + " leaves no room for a chunk table");
  keyer.update(flags);
  if (byteAt(flags, 0) != 0x0F) return wrong(8, "unexpected flags byte " + std::to_string(byteAt(flags, 0)));
  uint32_t count = loadBE32(flags, 0) & 0xFFFFFF;
  if (count == 0) return wrong(9, "no chunks");
  if (hs != tableStart + uint64_t(tableEntrySize) * count) {
    return wrong(4, "header size " + std::to_string(hs) + " does not fit " + std::to_string(count) + " chunks");
  }

  // The table and the chunks are read side by side, each through its own window.
  pieces table(f, offset + tableStart, offset + hs);
  pieces chunks(f, offset + hs, offset + length);
  uint64_t chunkAt = hs;
  std::string entry;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t entryAt = tableStart + uint64_t(tableEntrySize) * i;
    if (!table.take(tableEntrySize, entry)) return wrong(entryAt, "the chunk table is cut short");
    keyer.update(entry);
    blteChunkInfo c{loadBE32(entry, 0), loadBE32(entry, 4), entry.substr(8, 16)};
    if (i + 1 == count) r.key = keyer.key();
    if (c.encodedSize > length - chunkAt) {
      return wrong(entryAt, "chunk " + std::to_string(i) + " runs past the blob's end");
    }
    std::string problem = readChunk(chunks, c.encodedSize, &c, nullptr, r.plainSize, plain, &r.opaque);
    if (!problem.empty()) return wrong(chunkAt, "chunk " + std::to_string(i) + ": " + problem);
    chunkAt += c.encodedSize;
  }
  if (chunkAt != length) return wrong(chunkAt, std::to_string(length - chunkAt) + " bytes after the last chunk");
  return r;
}

}  // namespace yd
