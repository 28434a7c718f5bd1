#pragma once
// What signs a build the tree already holds as the current one, without
// encoding or copying a blob: publish --again (a build of the history) and
// publish --release (the announced next build, launcher/next.signed).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/server/manifest.h"
#include "core/tools/publish.h"

namespace yd {

class treeFolder;
struct previousBuild;
struct treeKeys;

// A manifest document is far below this; the launcher caps it the same.
constexpr uint64_t manifestLimit = 32 << 20;

// Where an announced build's own executables wait, inside its channel's folder.
inline const char* const nextFolder = "next";

// The manifest bytes of the signed `document` (read from `path`), once its
// signer is one the realm trusts now (`keys`, else the own key `ours`): a key
// that leaked and was dropped can have planted any file in the tree.
std::string trustedBody(const std::string& document, const std::string& path, const treeKeys& keys,
                        const std::string& ours, int64_t now);

// Decodes `body` into `old` and as ordered JSON to sign again; raises, naming
// `path`, for malformed keys and for mirrors no launcher would use.
nlohmann::ordered_json readBuildBody(const std::string& body, const std::string& path, Manifest& old);

// What of the build the tree no longer holds as the build names it: its
// config, blobs and executables (in `ownFolder`, or its next/ folder).
std::vector<std::string> missingFiles(const treeFolder& tree, const std::string& ownFolder, const Manifest& m);

// Signs `m` (the body of `old`) as the tree's current build: the serial after
// every one served, the expiry the request asks for (nextExpiry against
// `current`), and as "base" of each blob the current build's blob of its name.
// Writes history/<serial>.signed, manifest.json and last manifest.signed.
publishResult signAgain(const publishRequest& q, const treeFolder& tree, const std::string& folder,
                        const previousBuild& current, const Manifest& old, nlohmann::ordered_json& m, int64_t now);

}  // namespace yd
