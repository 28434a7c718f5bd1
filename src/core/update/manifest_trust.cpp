#include "core/update/manifest_trust.h"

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

namespace yd {
namespace {

// One attempt at the keys document: its error text, or its body.
struct keysAnswer {
  std::string error, text;
};

keysAnswer askForKeys() {
  keysAnswer a;
  a.error = get(keysDocumentPath, nullptr, a.text);
  return a;
}

// A folder that has seen the realm's keys document under one of `keys`
// needs it again, whoever signed the manifest: it is asked for beside the
// manifest rather than a round trip after it.
std::optional<std::shared_future<keysAnswer>> keysBeside(const serialRecord& record,
                                                         const std::vector<std::string>& keys) {
  if (!record.damage.empty()) return std::nullopt;
  for (const std::string& key : keys) {
    auto it = record.keys.find(key);
    if (it != record.keys.end() && it->second.keysVersion > 0)
      return std::async(std::launch::async, askForKeys).share();
  }
  return std::nullopt;
}

// The manifest of a signed document, trusted under `key` and what the
// folder's record says of it; `early` is the keys document's answer when it
// was asked for beside the manifest.
trustedManifest openUnder(const std::string& document, const std::string& key, const serialRecord& record,
                          const std::optional<std::shared_future<keysAnswer>>& early, const std::string& channel,
                          bool announced = false) {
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
    keysAnswer answer = early ? early->get() : askForKeys();
    std::string keysText = answer.text, error = answer.error;
    if (error.rfind("404", 0) == 0 && seen.keysVersion == 0) {
      text = openSignedManifest(document, root);
    } else {
      if (!error.empty()) keysText = download(keysDocumentPath, nullptr);
      keysTrust keys = openKeysDocument(keysText, root);
      checkKeysVersion(record, key, keys.version);
      checkKeysExpiry(keys, unixNow());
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

// The signed manifest of `channel`; a channel the server does not have is
// told apart from a server that is down or lost the realm's manifest.
std::string signedDocument(const std::string& channel) {
  const std::string path = channelPath(channel) + "/manifest.signed";
  try {
    return download(path, nullptr);
  } catch (const serverUnreachable&) {
    throw;
  } catch (const failure& f) {
    if (channel.empty() || f.text().find(": 404") == std::string::npos) throw;
    throw failure("the realm has no test channel \"" + channel + "\" (" + f.text() +
                  "): clear Test builds in the settings to take the realm's current build");
  }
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
    auto early = keysBeside(record, {key});
    return openUnder(signedDocument(channel), key, record, early, channel);
  }

  std::vector<std::string> recorded;
  for (auto& entry : record.keys) recorded.push_back(entry.first);
  if (recorded.empty()) {
    trustedManifest t;
    t.man = fetchManifest(channel);
    t.channel = channel;
    return t;
  }
  // A tool without a key takes the folder's own: a server that dropped the
  // signature, or signed with another key, cannot move the folder.
  std::string why;
  auto early = keysBeside(record, recorded);
  try {
    std::string document = signedDocument(channel);
    for (const std::string& key : recorded) {
      try {
        return openUnder(document, key, record, early, channel);
      } catch (const failure& f) {
        if (why.empty()) why = f.text();
      }
    }
  } catch (const serverUnreachable&) {
    throw;  // nothing was refused: the server was not there to ask
  } catch (const failure& f) {
    why = f.text();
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
  for (const std::string& key : keys) {
    try {
      return openUnder(document, key, record, std::nullopt, channel, true).man;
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
