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
};

struct Manifest {
  std::string Build;  // the server's build key: lower-case hex MD5 of its build config
  std::vector<Blob> Blobs;
  std::string Exe;  // server path of Wow-64_Custom.exe
  std::string ExeMD5;
  int64_t ExeSize = 0;
  std::string Launcher;  // server path of the launcher; empty: no self-update
  std::string LauncherMD5;
  std::string Message;  // shown at the end of a successful check instead of "Ready to play"
};

// Decodes a manifest. Member names match without regard to case; a null or
// missing member leaves its field empty. Raises the JSON reader's text.
Manifest decodeManifest(const std::string& text);

// Checks what the launcher relies on before anything is downloaded: the build
// key, every blob key, and the server paths. Raises "bad manifest from the server".
void validateManifest(const Manifest& m);

// Downloads, decodes and validates the manifest.
Manifest fetchManifest();

}  // namespace yd
