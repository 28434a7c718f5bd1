/*
 * Reads and writes one kept document per name, refusing links before touching the file: a refusal
 * while reading just means no copy, while one during writing reaches the caller.
 */
#include "core/update/kept_copies.h"

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/update/client_writes.h"
#include "platform/files.h"

namespace yd {

std::optional<keptDocument> keptCopy(const std::string& root, const std::string& name, const std::string& path) {
  std::string file = join(root, name);
  try {
    refuseLinks(root, file);
  } catch (const failure&) {
    return std::nullopt;
  }
  return readKeptDocument(file, path);
}

void keepCopy(const std::string& root, const std::string& name, const documentAnswer& a) {
  if (a.fromKept) return;
  std::string file = join(root, name);
  writingClientFiles writing;
  refuseLinks(root, file);
  // With neither validator a later request could not be conditional, so nothing is stored.
  if (a.document.etag.empty() && a.document.lastModified.empty()) {
    if (fileExists(file)) removeFile(file);
    return;
  }
  writeFile(file, keptDocumentText(a.document));
}

}  // namespace yd
