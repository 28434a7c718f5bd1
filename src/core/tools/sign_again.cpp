/*
 * Holds the steps shared by rolling back and by releasing an announced build, in the order the
 * callers need them. trustedBody turns a signed document into a verified body, readBuildBody
 * parses that and checks its keys, missingFiles compares the named files with the tree, and
 * signAgain writes the build under a new serial. Each step relies on the one before: missingFiles
 * cuts keys into folder names without checking them, and signAgain reports all blobs as present
 * without looking.
 */
#include "core/tools/sign_again.h"

#include <algorithm>
#include <optional>

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/json_read.h"
#include "core/base/md5.h"
#include "core/base/sha256.h"
#include "core/server/mirrors.h"
#include "core/server/signed_manifest.h"
#include "core/storage/file_md5.h"
#include "core/tools/build_history.h"
#include "core/tools/input_cache.h"
#include "core/tools/previous_build.h"
#include "core/tools/served_document.h"
#include "core/tools/tree_keys.h"
#include "platform/tree_dir.h"

namespace yd {
namespace {

// Build configs are a few KiB; this only bounds a file planted in their place.
constexpr uint64_t configLimit = 64 << 20;

// Keys become paths, so the form is strict: 32 lower-case hexadecimal digits. A key starting 3f2a
// then lies in the folder 3f/2a, and no key can hold a slash or be too short to cut.
bool isKey(const std::string& s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

// Gives back the manifest text inside the document once its signer is accepted and the signature
// holds. The signer is judged first, so that a sound signature by the wrong key gets its own
// message.
std::string trustedBody(const std::string& document, const std::string& path, const treeKeys& keys,
                        const std::string& ours, int64_t now) {
  auto refused = [&](const std::string& why) {
    return failure(path + " does not verify (" + why + "): it is not released again");
  };
  std::string signer;
  try {
    // So far this is only the key the document names; openSignedManifest below proves that it
    // signed.
    signer = manifestSigner(document);
  } catch (const failure& f) {
    throw refused(f.text());
  }
  // With a keys document, any key it names at this moment will do, so a build signed by another
  // key still in force can be released. Without one, only the key now signing counts.
  if (keys.present ? !keys.names(signer, now) : signer != ours)
    throw failure(path + " is signed by the key " + (signer.empty() ? "(none named)" : signer) + ", " +
                  (keys.present ? "which the keys document " + keys.path + " does not name now"
                                : "not by this key " + ours) +
                  ": only a build signed by a key the realm trusts now is released again");
  try {
    return openSignedManifest(document, signer);
  } catch (const failure&) {
    throw refused("its signature does not hold for its manifest");
  }
}

// Collects every problem instead of stopping at the first, so the operator can put all the files
// back in one go. An empty list means that the build can be served.
std::vector<std::string> missingFiles(const treeFolder& tree, const std::string& ownFolder, const Manifest& m) {
  std::vector<std::string> problems;
  struct keyedFile {
    std::optional<treeFolder> dir;
    std::string path;
    entryKind kind = entryKind::missing;
  };
  // The folder may not exist; then dir stays empty and the kind stays missing, yet the path is
  // still built for the message. Use dir only when the kind is not missing.
  auto keyed = [&](const std::string& folder, const std::string& key) {
    keyedFile f{tree.find(folder + "/" + key.substr(0, 2) + "/" + key.substr(2, 2)), "", entryKind::missing};
    f.path = f.dir ? f.dir->path(key) : tree.path(folder + "/" + key.substr(0, 2) + "/" + key.substr(2, 2) + "/" + key);
    if (f.dir) f.kind = f.dir->kind(key);
    return f;
  };
  keyedFile config = keyed("tpr/wow/config", m.Build);
  if (config.kind == entryKind::missing) {
    problems.push_back("its build config " + config.path + " is missing");
  } else {
    std::string text;
    bool intact = false;
    try {
      // The MD5 ties the text to its file name, the SHA-256 to what the manifest says.
      intact = config.dir->read(m.Build, text, configLimit) && md5sum(text) == m.Build &&
               sha256sum(text) == m.BuildSHA256;
    } catch (const failure&) {
      // Unreadable counts as damaged.
    }
    if (!intact) problems.push_back("its build config " + config.path + " is damaged");
  }
  for (const Blob& b : m.Blobs) {
    keyedFile blob = keyed("tpr/wow/data", b.EKey);
    // A blob is proven by its SHA-256, as publish proves one it finds in the tree.
    if (blob.kind == entryKind::missing)
      problems.push_back("the blob " + b.Name + " (" + blob.path + ") is missing");
    else if (blob.kind != entryKind::file || !blobMadeOf(blob.path, b.EKey, b.Size, b.SHA256, true))
      problems.push_back("the blob " + b.Name + " (" + blob.path + ") is damaged");
  }
  const treeFolder launcher = tree.make(ownFolder);
  auto executable = [&](const std::string& served, const char* name, int64_t size, const std::string& md5,
                        const std::string& sha256) {
    // An empty path means that the build names no such executable, which is no problem here.
    if (served.empty()) return;
    // An announced build's own executables wait in next/ until it is released.
    const bool waiting = served == "/" + ownFolder + "/" + nextFolder + "/" + name;
    const treeFolder dir = tree.make(waiting ? ownFolder + "/" + nextFolder : ownFolder);
    const std::string path = dir.path(name);
    const entryKind kind = dir.kind(name);
    if (kind == entryKind::missing) {
      problems.push_back(path + " is missing");
      return;
    }
    bool same = false;
    // A path that is neither the waiting nor the served one leaves same false, so it is reported
    // as replaced. The size is compared first, which spares hashing a file of another length.
    if ((waiting || served == "/" + ownFolder + "/" + name) && kind == entryKind::file) {
      try {
        same = int64_t(dir.fileSize(name)) == size && fileMD5(path) == md5 && fileSHA256(path) == sha256;
      } catch (const failure&) {
        // Unreadable counts as replaced.
      }
    }
    if (!same) problems.push_back(path + " is not the file the build names (a later build replaced it)");
  };
  executable(m.Exe, "Wow-64_Custom.exe", m.ExeSize, m.ExeMD5, m.ExeSHA256);
  executable(m.Launcher, "Launcher.exe", m.LauncherSize, m.LauncherMD5, m.LauncherSHA256);
  return problems;
}

// Parses the body twice: into old for typed reading, and into ordered JSON, so that members
// signAgain does not touch keep their place and value.
nlohmann::ordered_json readBuildBody(const std::string& body, const std::string& path, Manifest& old) {
  nlohmann::ordered_json m;
  try {
    old = decodeManifest(body);
    m = readOrderedJson(body);
  } catch (const std::exception& e) {
    throw failure("cannot read the manifest " + path + " (" + messageOf(e) + ")");
  }
  bool wellFormed = isKey(old.Build) && m.is_object() && m.contains("blobs") && m["blobs"].is_array();
  for (const Blob& b : old.Blobs) wellFormed = wellFormed && isKey(b.EKey);
  // signAgain walks both blob lists with one index, so they must be equally long.
  if (!wellFormed || m["blobs"].size() != old.Blobs.size())
    throw failure("cannot read the manifest " + path + " (its build or blob keys are malformed)");
  // The mirrors are signed again as they stand, so one unusable entry refuses the whole build.
  if (m.contains("mirrors") && m["mirrors"].is_array())
    for (const auto& url : m["mirrors"])
      if (std::string why = url.is_string() ? mirrorProblem(url.get<std::string>(), "") : "a mirror must be a URL text";
          !why.empty())
        throw failure(why + " (in " + path + ": publish the build in full with usable --mirror URLs)");
  return m;
}

// Edits m in place, signs it and writes it. The serial is the larger of two candidates: with 8
// after the current manifest and 10 after the history, the build gets 10.
publishResult signAgain(const publishRequest& q, const treeFolder& tree, const std::string& folder,
                        const previousBuild& current, const Manifest& old, nlohmann::ordered_json& m, int64_t now) {
  publishResult r;
  r.build = old.Build;
  // Above every serial the tree served, so that no launcher takes it for a replay.
  r.serial = std::max(nextSerial(current), serialAfterHistory(tree, folder));
  m["serial"] = r.serial;
  r.expires = nextExpiry(q.expiresDays, current, now, r.expiryKept);
  // The old body may carry its own expiry, which must go when the new one never expires.
  if (r.expires > 0)
    m["expires"] = r.expires;
  else
    m.erase("expires");
  for (size_t i = 0; i < old.Blobs.size(); ++i) {
    const Blob& b = old.Blobs[i];
    // Players hold the current build's blobs: those are what saves them bytes now.
    auto held = current.blobKeys.find(b.Name);
    // If the build has key A for a name and the current build has key B, the base is B. With the
    // same key, or no blob of that name, an old base is erased.
    std::string base = held != current.blobKeys.end() && held->second != b.EKey ? held->second : "";
    if (!base.empty())
      m["blobs"][i]["base"] = base;
    else
      m["blobs"][i].erase("base");
    // Marked as existing because nothing is encoded here, so the summary counts no new blobs.
    r.blobs.push_back({b.EKey, b.Size, b.Name, b.SHA256, true, base});
  }
  r.manifest = m.dump(2) + "\n";
  const std::string signedDoc = signManifest(r.manifest, q.signingKey);
  // The history comes first and manifest.signed last, so the serial is on record before launchers
  // can see it.
  keepInHistory(tree, r.serial, signedDoc, true, folder);
  const treeFolder launcher = tree.make(folder);
  writeServedDocument(launcher, "manifest.json", r.manifest);
  writeServedDocument(launcher, "manifest.signed", signedDoc);
  return r;
}

}  // namespace yd
