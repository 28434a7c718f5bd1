/*
 * Writes, parses and verifies the keys document in separate stages. keysBody and signKeysDocument
 * produce the text, and readKeysDocument checks only its form. openKeysDocument then finds the
 * caller's anchor among the roots, verifies the links that follow it and finally the envelope's
 * signature by the last root. Expiry is left to checkKeysExpiry, so what openKeysDocument returns
 * may already have expired.
 */
#include "core/server/keys_document.h"

#include <charconv>
#include <string_view>

#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/utc_text.h"
#include "core/server/signed_envelope.h"
#include "core/server/signed_manifest.h"

namespace yd {
namespace {

const std::string_view magic = "yarrowdune signed keys 1\n";
const std::string_view bodyMagic = "yarrowdune keys 1\n";
const char* const malformedText = "the server's keys document is malformed";
// A handful of keys and roots fit many times over; a longer document is no
// keys document. Its body is signed whole.
constexpr size_t documentLimit = ed25519MessageLimit;

[[noreturn]] void malformed() { throw failure(malformedText); }

// A decimal count without sign or leading zeros, within int64.
bool count(std::string_view text, int64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  // The end check turns away trailing characters such as "12x"; from_chars reports a value beyond
  // int64 through ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  // The <= makes a trailing space yield a last empty word: "a " gives "a" and "". An empty line
  // gives one empty word, so w[0] exists for every line the reader splits.
  for (size_t at = 0; at <= line.size();) {
    size_t space = line.find(' ', at);
    if (space == std::string_view::npos) space = line.size();
    out.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  return out;
}

std::string keyText(std::string_view word) {
  std::string key = parsePublicKey(std::string(word));
  if (key.empty()) malformed();
  std::string text = publicKeyText(key);
  if (text != word) malformed();  // one spelling: lower-case hex
  return text;
}

}  // namespace

std::string rootLink(const std::string& from, const std::string& to) {
  return "yarrowdune root link 1\nfrom " + from + "\nto " + to + "\n";
}

std::string keysBody(const keysDocument& doc) {
  std::string s = std::string(bodyMagic) + "version " + std::to_string(doc.version) + "\n";
  if (doc.expires > 0) s.append("expires ").append(std::to_string(doc.expires)).append("\n");
  for (size_t i = 0; i < doc.roots.size(); ++i) {
    s.append("root ").append(doc.roots[i]);
    // links[i - 1] is the previous root's signature for this one, so links must hold one entry
    // fewer than roots.
    if (i > 0) s.append(" ").append(toHex(doc.links[i - 1]));
    s.append("\n");
  }
  for (const releaseKey& r : doc.releases) {
    s.append("release ").append(r.key);
    if (r.expires > 0) s.append(" ").append(std::to_string(r.expires));
    s.append("\n");
  }
  return s;
}

std::string signKeysDocument(const keysDocument& doc, const std::string& rootSecret) {
  return sealEnvelope(magic, keysBody(doc), rootSecret);
}

keysDocument readKeysDocument(const std::string& document) {
  if (document.size() > documentLimit) malformed();
  signedEnvelope e = readEnvelope(document, magic, "the server's keys document is not signed", malformedText);
  std::string_view body = e.body;
  // The final line feed is required so that each find in the loop succeeds. Without it, end + 1
  // would wrap from npos to 0, nothing would be removed and the loop could repeat the last line
  // for ever.
  if (body.substr(0, bodyMagic.size()) != bodyMagic || body.empty() || body.back() != '\n') malformed();
  body.remove_prefix(bodyMagic.size());
  keysDocument doc;
  bool versioned = false;
  while (!body.empty()) {
    size_t end = body.find('\n');
    std::vector<std::string_view> w = words(body.substr(0, end));
    body.remove_prefix(end + 1);
    // The version line comes first; the conditions after it allow one expires line before the
    // roots, and roots only before releases.
    if (!versioned) {
      if (w.size() != 2 || w[0] != "version" || !count(w[1], doc.version)) malformed();
      versioned = true;
    } else if (w[0] == "expires" && doc.roots.empty() && doc.expires == 0) {
      if (w.size() != 2 || !count(w[1], doc.expires) || doc.expires == 0) malformed();
    } else if (w[0] == "root" && doc.releases.empty()) {
      if (w.size() != (doc.roots.empty() ? 2u : 3u)) malformed();
      doc.roots.push_back(keyText(w[1]));
      if (w.size() == 3) {
        std::string link;
        // One spelling, as for the keys: lower-case hex.
        if (!fromHex(w[2], link) || link.size() != ed25519SignatureSize || toHex(link) != w[2]) malformed();
        doc.links.push_back(link);
      }
    } else if (w[0] == "release" && !doc.roots.empty()) {
      releaseKey r;
      // A written 0 is refused because 0 in the field already means that the key never expires.
      if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && (!count(w[2], r.expires) || r.expires == 0))) malformed();
      r.key = keyText(w[1]);
      doc.releases.push_back(r);
    } else {
      malformed();
    }
  }
  if (doc.roots.empty()) malformed();
  return doc;
}

keysTrust openKeysDocument(const std::string& document, const std::string& anchor) {
  keysDocument doc = readKeysDocument(document);
  size_t at = 0;
  while (at < doc.roots.size() && doc.roots[at] != anchor) ++at;
  if (at == doc.roots.size())
    throw failure("the server's keys document does not lead from this realm's key " + anchor + " (it begins at " +
                  doc.roots.front() + ")");
  // Starts at the anchor: with roots A, B, C and anchor B, only B's link to C is checked. An
  // anchor that is already the last root needs no link.
  for (size_t i = at; i + 1 < doc.roots.size(); ++i)
    if (!verifyMessage(parsePublicKey(doc.roots[i]), rootLink(doc.roots[i], doc.roots[i + 1]), doc.links[i]))
      throw failure("the server's keys document hands " + doc.roots[i] + " over to " + doc.roots[i + 1] +
                    " without that key's signature");
  const std::string& last = doc.roots.back();
  // Parsed again because keysDocument keeps neither the signed body nor the signature;
  // readKeysDocument has already opened this same text.
  signedEnvelope e = readEnvelope(document, magic, "", malformedText);
  if (!verifyMessage(parsePublicKey(last), e.body, e.signature))
    throw failure("the server's keys document is not signed by the realm's root key " + last);
  // Release keys are passed on unfiltered, expired ones included, so their user must compare each
  // expires with the clock.
  return {doc.version, last, doc.releases, doc.expires};
}

void checkKeysExpiry(const keysTrust& keys, int64_t now) {
  // The expiry second itself counts as expired: with expires 1000, now 999 passes and 1000 throws.
  if (keys.expires > 0 && now >= keys.expires)
    throw failure("the server's keys document expired on " + utcText(keys.expires) +
                  " (the realm must sign a new one with its root key)");
}

}  // namespace yd
