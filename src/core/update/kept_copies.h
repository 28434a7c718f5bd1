#pragma once
// The copies of the server's documents that a client folder keeps beside its
// record of serials: the manifest (signed or not) in ".launcher-manifest",
// the realm's keys document in ".launcher-keys" (format: kept_document.h).
// They only spare the next check a download; nothing trusts them as they
// are, and they are written only once what they hold was accepted.
#include <functional>
#include <optional>
#include <string>

#include "core/base/failure.h"
#include "core/server/kept_document.h"

namespace yd {

inline constexpr const char* keptManifestName = ".launcher-manifest";
inline constexpr const char* keptKeysName = ".launcher-keys";

// The folder's copy of `path` under `name`, or nothing (none, damaged, a link).
std::optional<keptDocument> keptCopy(const std::string& root, const std::string& name, const std::string& path);

// Keeps what `a` brought, once accepted: a fresh body with a validator is
// written, one without removes an older copy, the kept copy stays as it is.
void keepCopy(const std::string& root, const std::string& name, const documentAnswer& a);

// Fetches `path` conditionally on the copy in `root` and hands the body to
// `open`, which checks it in full and raises what it finds. When the kept
// copy is refused, the document is fetched again in full and checked again;
// only that check's failure reaches the caller.
template <class T>
T openFetched(documentAnswer& a, const std::string& path, const std::function<T(const std::string&)>& open) {
  if (!a.fromKept) return open(a.document.body);
  try {
    return open(a.document.body);
  } catch (const failure&) {
    a = fetchDocument(path, nullptr);
    return open(a.document.body);
  }
}

}  // namespace yd
