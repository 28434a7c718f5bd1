#include "core/server/manifest.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/json_read.h"
#include "core/base/json_text.h"
#include "core/base/utc_text.h"
#include "core/server/channel.h"
#include "core/server/mirrors.h"
#include "core/server/patch_server.h"
#include "core/server/signed_manifest.h"

namespace yd {

namespace {

using json = nlohmann::ordered_json;

[[noreturn]] void typeError(const std::string& key, const json& v, const char* want) {
  throw failure("json: cannot unmarshal " + std::string(v.type_name()) + " into field \"" + key + "\" of type " + want);
}

void readText(const std::string& key, const json& v, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) typeError(key, v, "string");
  out = v.get<std::string>();
}

// Sizes must be JSON integers in the signed 64-bit range: nlohmann keeps
// 1.5 and 1e3 as floating-point numbers and values above 2^63-1 as unsigned.
void readInteger(const std::string& key, const json& v, int64_t& out) {
  if (v.is_null()) return;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return;
  }
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = int64_t(v.get<uint64_t>());
    return;
  }
  typeError(key, v, "int64");
}

Blob decodeBlob(const json& v, addedMembers added) {
  Blob b;
  if (v.is_null()) return b;
  if (!v.is_object()) typeError("blobs", v, "Blob");
  for (auto& [key, value] : v.items()) {
    if (equalsIgnoringCase(key, "ekey")) readText("ekey", value, b.EKey);
    else if (equalsIgnoringCase(key, "size")) readInteger("size", value, b.Size);
    else if (equalsIgnoringCase(key, "name")) readText("name", value, b.Name);
    else if (equalsIgnoringCase(key, "base")) {
      // Only a hint for fetching less: a realm's other use of it is ignored
      // unless the manifest is signed.
      try {
        readText("base", value, b.Base);
      } catch (const failure&) {
        if (added == addedMembers::strict) throw;
      }
    }
    else if (equalsIgnoringCase(key, "sha256")) {
      // Added by the signed form: an unsigned realm's other use of it is ignored.
      try {
        readText("sha256", value, b.SHA256);
      } catch (const failure&) {
        if (added == addedMembers::strict) throw;
      }
    }
  }
  return b;
}

bool isHex(const std::string& s, bool lowerOnly) {
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lowerOnly && c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Manifest decodeManifest(const std::string& text, addedMembers added) {
  json doc = readOrderedJson(text);
  if (!doc.is_object()) typeError("manifest", doc, "Manifest");
  Manifest m;
  // A member the signed form adds, read under `added`'s rule.
  auto addedMember = [added](auto read) {
    if (added == addedMembers::strict) return read();
    try {
      read();
    } catch (const failure&) {
    }
  };
  for (auto& item : doc.items()) {
    // Named, not bound: the readers below capture them, which clang 14 allows only of variables.
    const std::string& key = item.key();
    const json& value = item.value();
    if (equalsIgnoringCase(key, "build")) readText("build", value, m.Build);
    else if (equalsIgnoringCase(key, "exe")) readText("exe", value, m.Exe);
    else if (equalsIgnoringCase(key, "exe_md5")) readText("exe_md5", value, m.ExeMD5);
    else if (equalsIgnoringCase(key, "exe_size")) readInteger("exe_size", value, m.ExeSize);
    else if (equalsIgnoringCase(key, "launcher")) readText("launcher", value, m.Launcher);
    else if (equalsIgnoringCase(key, "launcher_md5")) readText("launcher_md5", value, m.LauncherMD5);
    else if (equalsIgnoringCase(key, "message")) readText("message", value, m.Message);
    else if (equalsIgnoringCase(key, "exe_sha256")) addedMember([&] { readText("exe_sha256", value, m.ExeSHA256); });
    else if (equalsIgnoringCase(key, "launcher_sha256")) addedMember([&] { readText("launcher_sha256", value, m.LauncherSHA256); });
    else if (equalsIgnoringCase(key, "launcher_size")) addedMember([&] { readInteger("launcher_size", value, m.LauncherSize); });
    else if (equalsIgnoringCase(key, "serial")) addedMember([&] { readInteger("serial", value, m.Serial); });
    else if (equalsIgnoringCase(key, "expires")) addedMember([&] { readInteger("expires", value, m.Expires); });
    else if (equalsIgnoringCase(key, "release_at")) addedMember([&] { readInteger("release_at", value, m.ReleaseAt); });
    else if (equalsIgnoringCase(key, "build_sha256")) addedMember([&] { readText("build_sha256", value, m.BuildSHA256); });
    else if (equalsIgnoringCase(key, "mirrors")) addedMember([&] {
      m.Mirrors.clear();
      if (value.is_null()) return;
      if (!value.is_array()) typeError("mirrors", value, "[]string");
      std::vector<std::string> urls;
      for (auto& u : value) {
        urls.emplace_back();
        readText("mirrors", u, urls.back());
      }
      m.Mirrors = std::move(urls);
    });
    else if (equalsIgnoringCase(key, "blobs")) {
      m.Blobs.clear();
      if (value.is_null()) continue;
      if (!value.is_array()) typeError("blobs", value, "[]Blob");
      for (auto& b : value) m.Blobs.push_back(decodeBlob(b, added));
    }
  }
  return m;
}

void validateManifest(Manifest& m) {
  const failure bad("bad manifest from the server");
  if (m.Build.size() != 32 || !isHex(m.Build, true)) throw bad;
  // Blob keys become URL paths and file names: only plain hex may get there.
  // An archive entry records 30 + the blob's length in 32 bits.
  for (const Blob& b : m.Blobs)
    if (b.EKey.size() != 32 || !isHex(b.EKey, false) || b.Size < 0 || b.Size > int64_t(0xFFFFFFFFu) - 30) throw bad;
  // The executable's size only adds to the progress total, which must not
  // overflow; no Windows program image reaches 4 GiB.
  if (m.ExeSize < 0 || m.ExeSize > int64_t(0xFFFFFFFFu)) throw bad;
  // Server paths are appended to the base URL as text; one that does not
  // begin with "/" could name another host ("@host/x") or port.
  for (const std::string* p : {&m.Exe, &m.Launcher})
    if (!p->empty() && (*p)[0] != '/') throw bad;
  // A strong digest, when given, is checked as well as the MD5; one that
  // could never match is a bad manifest rather than a corrupt download.
  auto digestOK = [](const std::string& s) { return s.empty() || (s.size() == 64 && isHex(s, true)); };
  if (!digestOK(m.BuildSHA256)) throw bad;
  for (const Blob& b : m.Blobs)
    if (!digestOK(b.SHA256)) throw bad;
  // The base only ever names a blob to look up in the client's storage.
  for (const Blob& b : m.Blobs)
    if (!b.Base.empty() && (b.Base.size() != 32 || !isHex(b.Base, false))) throw bad;
  m.Mirrors = usableMirrors(m.Mirrors, server, m.Signed);
}

void checkSignedManifest(const Manifest& m, int64_t now) {
  const failure bad("bad manifest from the server");
  auto sha256OK = [](const std::string& s) { return s.size() == 64 && isHex(s, true); };
  if (!m.Exe.empty() && (!sha256OK(m.ExeSHA256) || m.ExeSize <= 0)) throw bad;
  if (!m.Launcher.empty() && (!sha256OK(m.LauncherSHA256) || m.LauncherSize <= 0)) throw bad;
  if (!sha256OK(m.BuildSHA256)) throw bad;
  for (const Blob& b : m.Blobs)
    if (!sha256OK(b.SHA256)) throw bad;
  if (m.Expires > 0 && now >= m.Expires)
    throw failure("the server's manifest expired on " + utcText(m.Expires) + " (the realm must publish it again)");
}

Manifest openPlainManifest(const std::string& text) {
  Manifest m = decodeManifest(text, addedMembers::lenient);
  validateManifest(m);
  return m;
}

Manifest fetchManifest(const std::string& channel) {
  const std::string folder = channelPath(channel);
  if (manifestKey.empty()) return openPlainManifest(download(folder + "/manifest.json", nullptr));
  Manifest m = decodeManifest(openSignedManifest(download(folder + "/manifest.signed", nullptr), manifestKey));
  m.Signed = true;
  validateManifest(m);
  checkSignedManifest(m, unixNow());
  return m;
}

}  // namespace yd
