/*
 * Answers the operator tools' question of whether launchers would accept what a given key signs.
 * The document is read once into a plain treeKeys value; names and lists then work on that copy,
 * and refuseUnnamedKey turns a no from names into an error whose text tells an expired key from an
 * unknown one.
 */
#include "core/tools/tree_keys.h"

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/base/utc_text.h"
#include "platform/files.h"

namespace yd {

bool treeKeys::names(const std::string& key, int64_t now) const {
  if (!present || key == root) return true;
  // An expiry of 0 means none, and the limit is exclusive: with expires 1000, a key still signs at
  // 999 and no longer at 1000.
  for (const releaseKey& r : releases)
    if (r.key == key) return r.expires == 0 || now < r.expires;
  return false;
}

bool treeKeys::lists(const std::string& key) const {
  if (!present || key == root) return true;
  for (const releaseKey& r : releases)
    if (r.key == key) return true;
  return false;
}

treeKeys readTreeKeys(const std::string& out) {
  treeKeys t;
  t.path = join(out, "launcher", "keys.signed");
  std::string text;
  if (!readFileIfPresent(t.path, text, 1 << 20)) return t;
  try {
    keysDocument doc = readKeysDocument(text);
    // The root it is checked against comes from the document itself, so this shows that it is
    // consistent, not whose it is.
    keysTrust trust = openKeysDocument(text, doc.roots.front());
    t.root = trust.root;
    t.releases = trust.releases;
  } catch (const failure& f) {
    throw failure("cannot read the keys document " + t.path + " (" + f.text() +
                  "); restore it from the realm's backup: launchers read it to learn which keys sign");
  }
  t.present = true;
  return t;
}

void refuseUnnamedKey(const treeKeys& keys, const std::string& key, int64_t now) {
  if (keys.names(key, now)) return;
  for (const releaseKey& r : keys.releases)
    if (r.key == key)
      throw failure(keys.path + " lets the key " + key + " sign only until " + utcText(r.expires) +
                    ": every launcher would refuse what it signs. Name it again with keys --release, or sign with "
                    "a key that document names");
  throw failure(keys.path + " does not name the key " + key +
                ": every launcher would refuse what it signs. Name it first with keys --release " + key +
                ", or sign with a key that document names");
}

}  // namespace yd
