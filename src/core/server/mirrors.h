#pragma once
// Mirrors: other static hosts of the published tree, listed in the manifest,
// from which blobs may be fetched as well as from the launcher's own server.
// A blob is checked by its hash whatever host served it, so a mirror needs
// no trust of its own; the documents still come from the own server alone.
#include <string>
#include <vector>

namespace yd {

// Why `url` cannot serve as a mirror of a server at `own`, or "" when it
// can: only an absolute http or https URL without credentials, query or
// fragment, and never plain http for a server reached over https.
std::string mirrorProblem(const std::string& url, const std::string& own);

// The manifest's mirrors as base URLs (no trailing slash), for a server at
// `own`. A signed list was written by the realm's tools: any unusable entry
// makes it "bad manifest from the server". An unsigned one's unusable
// entries are left out.
std::vector<std::string> usableMirrors(const std::vector<std::string>& listed, const std::string& own, bool isSigned);

}  // namespace yd
