#pragma once
// Writes the tree a patch server serves, from the files of one build, so that
// any static web server can serve the launcher's requests:
//   launcher/manifest.json              written last but one
//   launcher/manifest.signed            with a signing key: the same bytes, signed; last
//   launcher/news.json, status.json     samples, only when absent
//   launcher/Wow-64_Custom.exe          with an executable
//   launcher/Launcher.exe               with a launcher
//   tpr/wow/config/xx/yy/KEY            the build config, KEY its MD5
//   tpr/wow/data/xx/yy/EKEY             each blob, BLTE-encoded
//   launcher/history/<serial>.signed    each build's manifest document (.json unsigned)
//   launcher/next.signed, next.json     an announced next build (--preload), until released
//   launcher/next/                      that build's own executables
// A test channel's build puts its manifests, history and executables into
// launcher/channels/NAME/ instead (channel_folder.h) and shares the rest.
// (xx, yy: the key's first and second pair of hexadecimal digits.) What each
// input became is kept outside the tree (input_cache.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace yd {

class inputCache;
class treeFolder;

// Told as an input file is read: its name, the bytes done and the bytes
// that file needs read (an encoded blob is read twice).
using publishProgress = std::function<void(const std::string& name, uint64_t done, uint64_t total)>;

struct publishBlob {
  std::string path;
  std::string name;  // shown to the player; empty: the file's base name
};

struct publishRequest {
  std::string out;          // the tree's root folder, created when missing
  std::string buildConfig;  // path of the build config file
  std::vector<publishBlob> blobs;
  std::string exe;       // optional: the realm's game executable
  std::string launcher;  // optional: the launcher executable
  std::string message;   // optional: status text after an update
  // Optional: the secret key that signs the manifest. A tree that holds a
  // signed manifest is only published again with a key, and one that holds a
  // keys document only with a key it names.
  std::string signingKey;
  // With a key: launchers refuse the manifest this many days on; 0: never;
  // not given: when the previous build expires (nextExpiry).
  std::optional<int> expiresDays;
  // With a key, the public key text that signed the tree's previous build
  // when that is another key than `signingKey`'s: the operator's explicit
  // word for a change of signing key. Empty: the same key. Nothing that key
  // signed is then carried over (previous_build.h).
  std::string previousKey;
  // Optional: base URLs of other static hosts of this tree, written into the
  // manifest as "mirrors"; launchers fetch blobs from them as well.
  std::vector<std::string> mirrors;
  publishProgress progress;  // optional
  // The input cache's file (input_cache.h); "": none is kept. An old cache
  // inside the tree is taken once, as hints, and removed from it.
  std::string cache;
  // Threads that encode each blob; 0: encodingJobs(). Blobs come out the
  // same byte for byte whatever the number.
  unsigned jobs = 0;
  // The test channel the build is published into; "": the realm's current
  // build. Its serial, history and executables are its own.
  std::string channel = "";
  // Announces the build instead of making it current: its blobs and config
  // go into the tree as always, its own executables into next/, and its
  // signed manifest into next.signed (next.json for tools), where launchers
  // pre-load it from; the current build is left as it is (release.h).
  bool preload = false;
  int64_t releaseAt = 0;  // with preload: "release_at", Unix seconds, for the page; 0: not said
};

struct publishedBlob {
  std::string ekey;  // 32 lower-case hexadecimal characters
  int64_t size = 0;
  std::string name;
  std::string sha256;    // lower-case hexadecimal, of the blob's bytes
  bool existed = false;  // the tree held this blob intact already: nothing was written
  std::string base;      // the previous build's blob of the same name, when another: "base"
};

struct publishResult {
  std::string build;  // MD5 of the build config
  std::vector<publishedBlob> blobs;
  int64_t serial = 0;    // one above the previous manifest's
  std::string manifest;  // the text written to launcher/manifest.json
  int64_t expires = 0;   // Unix seconds; 0: never
  bool expiryKept = false;  // the previous build's expiry, as no other was asked for
  uint64_t modesChanged = 0;  // entries of the existing tree made readable by everyone
  std::vector<std::string> warnings;  // what was published but looks like a mistake
};

// Publishes one build. Files named by their content are written before the
// manifest, and every file is replaced whole, so a client reading the tree
// meanwhile sees the old build or the new one. The same request into the
// same tree gives the same files byte for byte, but for the serial, which
// rises by one at every publish. Without `exe` or `launcher`, the previous
// manifest's entries and files are carried over; a build without a game
// executable is refused. A signed publish takes the previous build only from
// the tree's signed manifest, checked with the key (previous_build.h), and
// vouches only for blobs it made or checked against their inputs.
// Throws a failure naming the file at fault.
publishResult publish(const publishRequest& request);

// Streams `source` into a BLTE blob under `data`/xx/yy/EKEY (the tree's
// tpr/wow/data): as it is when it is one already (refused when malformed),
// otherwise encoded in chunks on `jobs` threads (0: encodingJobs()). Memory
// stays bounded by two batches of chunks a job whatever the file's size;
// the encoded chunks wait in a scratch file in `data`. An input
// whose blob the tree holds, made of exactly its bytes (blobMadeOf), is not
// written; `cache` saves encoding it to learn which blob that is.
publishedBlob publishBlobFile(const std::string& source, const treeFolder& data,
                              const publishProgress& progress = {}, inputCache* cache = nullptr, unsigned jobs = 0);

// The threads that encode a blob when no number is asked for: one a core.
unsigned encodingJobs();

}  // namespace yd
