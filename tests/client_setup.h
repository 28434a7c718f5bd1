#pragma once
// A small game client and a matching patch for update tests: a client with
// 16 index files, a shmem naming them, a .build.info and a build config, and
// helpers that make BLTE blobs and publish a manifest on a test server.
#include <array>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/hex.h"
#include "core/base/md5.h"
#include "core/base/sha256.h"
#include "core/storage/archive_entry.h"
#include "core/storage/build_info.h"
#include "core/storage/index_file.h"
#include "core/update/storage_patch.h"
#include "signing_keys.h"
#include "temp_dir.h"
#include "test_server.h"

namespace yd::testing {

inline const std::string clientVersion = "7.3.5.26972";

// A BLTE blob whose key covers all of it (header size 0).
inline std::string blteBlob(const std::string& payload) { return std::string("BLTE\0\0\0\0", 8) + payload; }
inline std::string keyOf(const std::string& blob) { return toHex(blteKey(blob)); }

// An index file body with the usual 16-byte header block.
inline index emptyIndex() {
  index ix;
  ix.header = std::string("\0\0\0\0\x04\x05\x09\x1e", 8) + std::string(8, '\0');
  ix.pad = 32;
  return ix;
}

struct clientFiles {
  std::array<uint32_t, 16> versions{};
  std::string buildKey;
  std::string buildInfo;  // the text written
};

// Writes a client into `d`: bucket b's index in use has version versions[b];
// `records` go into the index of their own bucket.
inline clientFiles makeClient(const tempDir& d, const std::string& buildKey,
                              const std::vector<std::pair<std::string, uint32_t>>& records = {},
                              const std::string& version = clientVersion) {
  clientFiles c;
  c.buildKey = buildKey;
  std::string data = d.at("Data", "data");
  std::array<index, 16> ix;
  ix.fill(emptyIndex());
  for (auto& [key, archive] : records) ix[bucket(key)].set(key, archive, 0, 100);
  std::string shmem(400, '\x11');
  storeLE32(shmem, 0, 4);
  for (int b = 0; b < 16; ++b) {
    c.versions[b] = uint32_t(b * 3 + 1);
    storeLE32(shmem, shmemVersion + 4 * b, c.versions[b]);
    plant(join(data, idxName(b, c.versions[b])), ix[b].bytes());
  }
  plant(join(data, "shmem"), shmem);
  c.buildInfo = "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Version!STRING:0\r\n"
                "eu|0|ffffffffffffffffffffffffffffffff|" + buildKey + "|7.3.5.26972\r\n"
                "us|1|" + buildKey + "|cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd|" + version + "\r\n";
  plant(d.at(".build.info"), c.buildInfo);
  return c;
}

struct patchBlob {
  std::string name;
  std::string blob;
};

// Serves a manifest as it is and signed with the test key.
inline void serveManifest(testServer& srv, const std::string& text) {
  srv.set("/launcher/manifest.json", reply{200, "", text});
  srv.set(signedManifestPath, reply{200, "", signManifest(text, testSecretKey)});
}

// Serves a build config and blobs, and a manifest naming them (plain and
// signed with the test key), on `srv`. Returns the build key.
inline std::string servePatch(testServer& srv, const std::string& config, const std::vector<patchBlob>& blobs,
                              const std::string& extra = "") {
  std::string B = md5sum(config);
  srv.set("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, reply{200, "", config});
  std::string list;
  for (auto& b : blobs) {
    std::string E = keyOf(b.blob);
    srv.set("/tpr/wow/data/" + E.substr(0, 2) + "/" + E.substr(2, 2) + "/" + E, reply{200, "", b.blob});
    if (!list.empty()) list += ",";
    list += R"({"ekey":")" + E + R"(","size":)" + std::to_string(b.blob.size()) + R"(,"name":")" + b.name +
            R"(","sha256":")" + sha256sum(b.blob) + "\"}";
  }
  serveManifest(srv, R"({"build":")" + B + R"(","build_sha256":")" + sha256sum(config) + R"(","blobs":[)" + list +
                         "]" + extra + "}");
  return B;
}

}  // namespace yd::testing
