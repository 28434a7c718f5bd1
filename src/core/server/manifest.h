#pragma once
// The patch server's manifest, "/launcher/manifest.json".
#include <cstdint>
#include <string>
#include <vector>

namespace yd {

struct Blob {
  std::string EKey;  // 32 hexadecimal characters: the blob's encoding key
  int64_t Size = 0;  // exact length of the blob the server serves
  std::string Name;  // shown while it downloads
  std::string SHA256;  // "sha256": lower-case hex of the blob's bytes; required when signed
  // "base": the key of the blob of the same name in the previous build, whose
  // chunks a client holding it may reuse; empty when there was none.
  std::string Base;
};

struct Manifest {
  std::string Build;  // the server's build key: lower-case hex MD5 of its build config
  std::vector<Blob> Blobs;
  std::string Exe;  // server path of Wow-64_Custom.exe
  std::string ExeMD5;
  int64_t ExeSize = 0;  // counts into the progress total; bounds the download of a signed manifest
  std::string Launcher;  // server path of the launcher; empty: no self-update
  std::string LauncherMD5;
  std::string Message;  // shown at the end of a successful check instead of "Ready to play"
  // What a signed manifest adds (publish writes them always; a signed one
  // must carry the digests and sizes of the executables it names):
  std::string ExeSHA256;       // "exe_sha256": lower-case hex
  std::string LauncherSHA256;  // "launcher_sha256"
  int64_t LauncherSize = 0;    // "launcher_size": bounds the download of a signed manifest when above 0
  int64_t Serial = 0;          // "serial": raised by every publish; a client never goes back
  int64_t Expires = 0;         // "expires": Unix time (UTC seconds) after which it is refused; 0: never
  // "release_at": of an announced next build (launcher/next.signed), the Unix
  // time it is to become current, for the page alone; 0: not said.
  int64_t ReleaseAt = 0;
  // The manifest came with a valid signature, so its sizes can be held to:
  // an unsigned one's sizes only count into the progress total.
  bool Signed = false;
  std::string BuildSHA256;     // "build_sha256": of the build config; MD5 alone can be collided
  // "mirrors": base URLs of other hosts of the published tree, for blobs
  // only. After fetchManifest, only usable ones (see usableMirrors).
  std::vector<std::string> Mirrors;
};

// How the members that a signed manifest adds are read. A realm without a
// key may fill them in any way its own tools do: a value of another type is
// then ignored as an unknown member is, not a reason to refuse the build.
enum class addedMembers { strict, lenient };

// Decodes a manifest. Member names match without regard to case; a null or
// missing member leaves its field empty. Raises the JSON reader's text.
Manifest decodeManifest(const std::string& text, addedMembers added = addedMembers::strict);

// Checks what the launcher relies on before anything is downloaded: the build
// key, every blob key, the server paths and the mirrors, which it settles to
// the usable ones for the own `server` (usableMirrors: a signed manifest's
// list must be usable whole). Every reader of a manifest comes through here.
// Raises "bad manifest from the server".
void validateManifest(Manifest& m);

// A signed manifest's promises beyond validateManifest: SHA-256 digests of
// the build config and of every blob, digests and sizes for the executables
// it names, and an expiry not yet past at `now`
// (Unix seconds). Raises the message the player sees.
void checkSignedManifest(const Manifest& m, int64_t now);

// The server path of the realm's unsigned manifest; a test channel's is
// channelPath(channel) + "/manifest.json".
inline constexpr const char* plainManifestPath = "/launcher/manifest.json";

// Decodes and validates an unsigned manifest as a realm without a key serves it.
Manifest openPlainManifest(const std::string& text);

// Downloads, decodes and validates the manifest. With a manifestKey, only
// the signed document is fetched, and its signature is checked before any
// of its fields is read. `channel`: that test channel's (channel.h).
Manifest fetchManifest(const std::string& channel = "");

}  // namespace yd
