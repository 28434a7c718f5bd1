#include "core/update/manifest_trust.h"

#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/base/status.h"
#include "core/base/utc_text.h"
#include "core/server/channel.h"
#include "core/server/keys_document.h"
#include "core/server/patch_server.h"
#include "core/server/signed_manifest.h"
#include "core/server/unreachable.h"
#include "core/update/kept_copies.h"

namespace yd {
namespace {

// One attempt at the keys document, conditional on the folder's copy: its
// error text, or the answer.
struct keysAnswer {
  std::string error;
  documentAnswer answer;
};

// Where the keys document comes from in one check: the folder's copy, and
// the answer of a request made beside the manifest's. `used` is the answer
// that was accepted, for the folder to keep.
struct keysSource {
  std::optional<keptDocument> kept;
  std::optional<std::shared_future<keysAnswer>> early;
  std::optional<documentAnswer> used;
};

keysAnswer askForKeys(const std::optional<keptDocument>& kept) {
  keysAnswer a;
  a.error = tryDocument(keysDocumentPath, kept ? &*kept : nullptr, a.answer);
  return a;
}

// A folder that has seen the realm's keys document under one of `keys`
// needs it again, whoever signed the manifest: it is asked for beside the
// manifest rather than a round trip after it.
keysSource keysBeside(const std::string& root, const serialRecord& record, const std::vector<std::string>& keys) {
  keysSource source;
  source.kept = keptCopy(root, keptKeysName, keysDocumentPath);
  if (!record.damage.empty()) return source;
  for (const std::string& key : keys) {
    auto it = record.keys.find(key);
    if (it != record.keys.end() && it->second.keysVersion > 0) {
      source.early = std::async(std::launch::async, askForKeys, source.kept).share();
      break;
    }
  }
  return source;
}

// The manifest of a signed document, trusted under `key` and what the
// folder's record says of it; the keys document comes from `keys`.
trustedManifest openUnder(const std::string& document, const std::string& key, const serialRecord& record,
                          keysSource& keysFrom, const std::string& channel, bool announced = false) {
  auto it = record.keys.find(key);
  trustRecord seen = it == record.keys.end() || !record.damage.empty() ? trustRecord{} : it->second;
  std::string root = seen.root.empty() ? key : seen.root;
  std::string signer = manifestSigner(document);
  trustedManifest t;
  t.key = key;
  t.channel = channel;
  std::string text;
  // A root that signs for itself needs no keys document, until the folder
  // has seen one: from then on the document may have revoked or replaced it.
  if (signer == root && seen.keysVersion == 0) {
    text = openSignedManifest(document, root);
  } else {
    // A realm without a keys document signs with its root alone: another
    // signer is then simply not this realm's.
    // Once accepted in this check, the same answer serves the next try.
    keysAnswer asked;
    if (keysFrom.used) asked.answer = *keysFrom.used;
    else asked = keysFrom.early ? keysFrom.early->get() : askForKeys(keysFrom.kept);
    if (asked.error.rfind("404", 0) == 0 && seen.keysVersion == 0) {
      text = openSignedManifest(document, root);
    } else {
      documentAnswer answer = asked.error.empty() ? asked.answer
                                                  : fetchDocument(keysDocumentPath, keysFrom.kept ? &*keysFrom.kept : nullptr);
      keysTrust keys = openFetched<keysTrust>(answer, keysDocumentPath, [&](const std::string& keysText) {
        keysTrust k = openKeysDocument(keysText, root);
        checkKeysVersion(record, key, k.version);
        checkKeysExpiry(k, unixNow());
        return k;
      });
      keysFrom.used = answer;
      const releaseKey* release = nullptr;
      for (const releaseKey& r : keys.releases)
        if (r.key == signer) release = &r;
      if (signer != keys.root && !release)
        throw failure("the server's manifest is not signed by this realm's key (it names the key " + signer +
                      ", which the realm's keys document does not list)");
      if (signer != keys.root && release->expires > 0 && unixNow() >= release->expires)
        throw failure("the server's manifest is signed by the key " + signer + ", whose use ended on " +
                      utcText(release->expires) + " (the realm must publish it again)");
      text = openSignedManifest(document, signer);
      t.record.keysVersion = keys.version;
      t.record.root = keys.root;
      t.signer = signer;
      t.now = {keys.version, {keys.root}};
      for (const releaseKey& r : keys.releases) t.now.keys.push_back(r.key);
    }
  }
  if (t.signer.empty()) {
    t.signer = root;  // the signature checked out under the root whatever the key line says
    t.now = {0, {root}};
  }
  t.man = decodeManifest(text);
  t.man.Signed = true;
  validateManifest(t.man);
  checkSignedManifest(t.man, unixNow());
  // An announced build is only fetched ahead, never installed as it is: the
  // release signs it again with a serial above the current build's.
  if (announced) return t;
  checkSerial(record, key, t.now, t.man.Serial, channel);
  t.record.serial = t.man.Serial;
  return t;
}

// The signed manifest of `channel`, asked for conditionally on `kept`; a
// channel the server does not have is told apart from a server that is down
// or lost the realm's manifest.
documentAnswer signedDocument(const std::string& channel, const keptDocument* kept) {
  try {
    return fetchDocument(channelPath(channel) + "/manifest.signed", kept);
  } catch (const serverUnreachable&) {
    throw;
  } catch (const failure& f) {
    if (channel.empty() || f.text().find(": 404") == std::string::npos) throw;
    throw failure("the realm has no test channel \"" + channel + "\" (" + f.text() +
                  "): clear Test builds in the settings to take the realm's current build");
  }
}

// The folder's copy of the manifest at `path`: a copy of another channel's
// (or of the realm's) is no copy of this one.
std::optional<keptDocument> keptManifest(const std::string& root, const std::string& path) {
  return keptCopy(root, keptManifestName, path);
}

// The signed manifest of `channel`, asked for conditionally on the folder's copy.
documentAnswer askForSigned(const std::string& root, const std::string& channel) {
  std::optional<keptDocument> kept = keptManifest(root, channelPath(channel) + "/manifest.signed");
  return signedDocument(channel, kept ? &*kept : nullptr);
}

// Opens the signed manifest with `open`. When it is refused and a kept copy
// of either document had a part in it, both are fetched in full and checked
// again: a kept keys document may be what refused a fresh manifest.
trustedManifest openSigned(documentAnswer& manifest, keysSource& keys, const std::string& channel,
                           const std::function<trustedManifest(const std::string&)>& open) {
  try {
    return open(manifest.document.body);
  } catch (const serverUnreachable&) {
    throw;
  } catch (const failure&) {
    if (!manifest.fromKept && !(keys.used && keys.used->fromKept)) throw;
  }
  if (manifest.fromKept) manifest = signedDocument(channel, nullptr);
  keys = keysSource{};
  return open(manifest.document.body);
}

// Keeps the documents a check accepted.
trustedManifest keptAfter(const std::string& root, trustedManifest t, const documentAnswer& manifest,
                          const keysSource& keys) {
  keepCopy(root, keptManifestName, manifest);
  if (keys.used) keepCopy(root, keptKeysName, *keys.used);
  return t;
}

}  // namespace

trustedManifest fetchTrustedManifest(const std::string& root) {
  const std::string channel = updateChannel();
  serialRecord record = readSerialRecord(root);
  if (!record.damage.empty())
    say("The record of the builds this folder took (" + std::string(serialFileName) + ") is damaged (" +
        record.damage + "); it will be replaced");
  if (!manifestKey.empty()) {
    std::string key = parsePublicKey(manifestKey);  // one spelling, as the record and keys document write it
    key = key.empty() ? manifestKey : publicKeyText(key);
    keysSource keys = keysBeside(root, record, {key});
    documentAnswer manifest = askForSigned(root, channel);
    trustedManifest t = openSigned(manifest, keys, channel, [&](const std::string& document) {
      return openUnder(document, key, record, keys, channel);
    });
    return keptAfter(root, std::move(t), manifest, keys);
  }

  std::vector<std::string> recorded;
  for (auto& entry : record.keys) recorded.push_back(entry.first);
  if (recorded.empty()) {
    const std::string path = channelPath(channel) + "/manifest.json";
    std::optional<keptDocument> kept = keptManifest(root, path);
    documentAnswer manifest = fetchDocument(path, kept ? &*kept : nullptr);
    trustedManifest t;
    t.man = openFetched<Manifest>(manifest, path, openPlainManifest);
    t.channel = channel;
    return keptAfter(root, std::move(t), manifest, {});
  }
  // A tool without a key takes the folder's own: a server that dropped the
  // signature, or signed with another key, cannot move the folder.
  std::string why;
  keysSource keys = keysBeside(root, record, recorded);
  try {
    documentAnswer manifest = askForSigned(root, channel);
    auto underRecorded = [&](const std::string& document) {
      for (const std::string& key : recorded) {
        try {
          return openUnder(document, key, record, keys, channel);
        } catch (const failure& f) {
          if (why.empty()) why = f.text();
        }
      }
      throw failure(why);
    };
    trustedManifest t = openSigned(manifest, keys, channel, [&](const std::string& document) {
      why.clear();
      return underRecorded(document);
    });
    return keptAfter(root, std::move(t), manifest, keys);
  } catch (const serverUnreachable&) {
    throw;  // nothing was refused: the server was not there to ask
  } catch (const failure& f) {
    if (why.empty()) why = f.text();
  }
  throw failure("this client folder takes only builds signed under the key " + recorded.front() + " (its " +
                serialFileName + " records it), and the server's manifest is not: " + why +
                ". If the realm changed its key, give the new one with --key");
}

std::optional<Manifest> fetchTrustedNext(const std::string& root) {
  const std::string channel = updateChannel();
  serialRecord record = readSerialRecord(root);
  std::vector<std::string> keys;
  if (!manifestKey.empty()) {
    std::string key = parsePublicKey(manifestKey);
    keys.push_back(key.empty() ? manifestKey : publicKeyText(key));
  } else {
    for (auto& entry : record.keys) keys.push_back(entry.first);
  }
  if (keys.empty()) return std::nullopt;  // only a signed realm announces a build
  const std::string path = channelPath(channel) + "/next.signed";
  std::string document;
  std::string error = get(path, nullptr, document);
  if (error.rfind("404", 0) == 0) return std::nullopt;
  if (!error.empty()) document = download(path, nullptr);
  std::string why;
  keysSource keysFrom;
  for (const std::string& key : keys) {
    try {
      return openUnder(document, key, record, keysFrom, channel, true).man;
    } catch (const failure& f) {
      if (why.empty()) why = f.text();
    }
  }
  throw failure("the realm's announced build (" + path + ") is not signed under the key " + keys.front() + ": " + why);
}

void rememberTrusted(const std::string& root, const trustedManifest& t) {
  if (!t.key.empty()) rememberTrust(root, t.key, t.record, t.signer, t.now, t.channel);
}

}  // namespace yd
