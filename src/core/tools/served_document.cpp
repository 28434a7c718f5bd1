/*
 * Compresses a document in memory and writes the copy and the document from the same bytes, so the
 * two agree once both writes are done.
 */
#include "core/tools/served_document.h"

#include <zlib.h>

#include "core/base/failure.h"

namespace yd {

std::string gzipText(std::string_view data) {
  z_stream z{};
  // 16 above the window size: a gzip header and trailer, not zlib's own.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw failure("cannot start the gzip encoder");
  // Room for the worst case, so that the single deflate call can finish; the resize below cuts it
  // to the bytes produced.
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked after deflateEnd, so that the encoder's memory is freed before a throw.
  if (rc != Z_STREAM_END) throw failure(std::string("cannot gzip a document: ") + zError(rc));
  return out;
}

void writeServedDocument(const treeFolder& folder, const std::string& name, std::string_view data) {
  folder.write(name + ".gz", gzipText(data));
  folder.write(name, data);
}

}  // namespace yd
