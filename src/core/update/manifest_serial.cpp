#include "core/update/manifest_serial.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/failure.h"
#include "core/base/json_read.h"
#include "core/base/paths.h"
#include "core/server/channel.h"
#include "core/server/signed_manifest.h"
#include "platform/files.h"

namespace yd {
namespace {

// The record is a few lines; anything much larger is no record of ours.
constexpr uint64_t recordLimit = 1 << 20;

bool isKeyText(const std::string& s) { return !parsePublicKey(s).empty(); }

bool isCount(const nlohmann::json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

int64_t countOf(const nlohmann::json& v) {
  // The cast relies on the caller having ruled out values above INT64_MAX, which would otherwise
  // turn negative.
  return v.is_number_unsigned() ? int64_t(v.get<uint64_t>()) : v.get<int64_t>();
}

bool isSerial(const nlohmann::json& v) { return isCount(v) && v.get<uint64_t>() <= uint64_t(INT64_MAX); }

bool names(const signingKeys& now, const std::string& key) {
  return std::find(now.keys.begin(), now.keys.end(), key) != now.keys.end();
}

// Throws the reason when the document is not a record as the header shows it.
serialRecord decodeRecord(const std::string& text) {
  nlohmann::json doc = readJson(text);
  if (!doc.is_object()) throw failure("not a JSON object");
  serialRecord r;
  for (auto& [name, value] : doc.items()) {
    if (name == "keys") {
      if (!value.is_object()) throw failure("\"keys\" is not an object");
      for (auto& [key, state] : value.items()) {
        if (!isKeyText(key) || !state.is_object()) throw failure("a keys entry is not a key's state");
        trustRecord& t = r.keys[key];
        for (auto& [field, v] : state.items()) {
          if (field == "version" && isSerial(v)) t.keysVersion = countOf(v);
          else if (field == "root" && v.is_string() && isKeyText(v.get<std::string>())) t.root = v.get<std::string>();
          else throw failure("the keys entry of " + key + " holds an unexpected \"" + field + "\"");
        }
      }
    } else if (name == "signers") {
      if (!value.is_object()) throw failure("\"signers\" is not an object");
      for (auto& [key, serials] : value.items()) {
        if (!isKeyText(key) || !serials.is_object()) throw failure("a signers entry is not a key's serials");
        for (auto& [signer, v] : serials.items()) {
          if (!isKeyText(signer) || !isSerial(v)) throw failure("the signers entry of " + key + " holds no serial");
          r.keys[key].signers[signer] = countOf(v);
        }
      }
    } else if (name == "channels") {
      if (!value.is_object()) throw failure("\"channels\" is not an object");
      for (auto& [channel, byKey] : value.items()) {
        if (!channelProblem(channel).empty() || !byKey.is_object())
          throw failure("a channels entry is not a channel's serials");
        for (auto& [key, serials] : byKey.items()) {
          if (!isKeyText(key) || !serials.is_object()) throw failure("a channels entry is not a key's serials");
          for (auto& [signer, v] : serials.items()) {
            if (!isKeyText(signer) || !isSerial(v)) throw failure("the channel " + channel + " holds no serial");
            r.channels[channel][key][signer] = countOf(v);
          }
        }
      }
    } else if (isKeyText(name)) {
      if (!isSerial(value)) throw failure("the serial of " + name + " is no count");
      r.keys[name].serial = countOf(value);
    }
    // Other members are no part of the record and are not kept.
  }
  return r;
}

}  // namespace

serialRecord readSerialRecord(const std::string& root) {
  std::string text;
  try {
    if (!readFileIfPresent(join(root, serialFileName), text, recordLimit + 1)) return {};
    if (text.size() > recordLimit) throw failure("larger than any record");
    return decodeRecord(text);
  } catch (const std::exception& e) {
    // Starts from a new record, so nothing decoded before the error is kept.
    serialRecord r;
    r.damage = messageOf(e);
    if (r.damage.empty()) r.damage = "unreadable";
    return r;
  }
}

int64_t acceptedSerial(const std::string& root, const std::string& key) {
  serialRecord r = readSerialRecord(root);
  auto it = r.keys.find(key);
  return it == r.keys.end() ? 0 : it->second.serial;
}

int64_t serialFloor(const serialRecord& record, const std::string& key, const signingKeys& now,
                    const std::string& channel) {
  if (!record.damage.empty()) return 0;
  if (!channel.empty()) {
    auto on = record.channels.find(channel);
    if (on == record.channels.end()) return 0;
    auto serials = on->second.find(key);
    int64_t floor = 0;
    if (serials != on->second.end())
      for (auto& [signer, serial] : serials->second)
        if (names(now, signer)) floor = std::max(floor, serial);
    return floor;
  }
  auto it = record.keys.find(key);
  if (it == record.keys.end()) return 0;
  const trustRecord& seen = it->second;
  if (seen.signers.empty()) {
    // Written before signers were told apart: without a keys document the
    // key itself signed it all; under one, any key of that document may
    // have, and a newer document may have dropped it.
    if (seen.keysVersion == 0) return names(now, key) ? seen.serial : 0;
    return now.keysVersion == seen.keysVersion ? seen.serial : 0;
  }
  int64_t floor = 0;
  for (auto& [signer, serial] : seen.signers)
    if (names(now, signer)) floor = std::max(floor, serial);
  return floor;
}

void checkSerial(const serialRecord& record, const std::string& key, const signingKeys& now, int64_t serial,
                 const std::string& channel) {
  int64_t accepted = serialFloor(record, key, now, channel);
  if (serial < accepted)
    throw failure("the server's manifest is older than one this client already has (serial " + std::to_string(serial) +
                  ", accepted " + std::to_string(accepted) + "); the server may be replaying an old build");
}

void checkKeysVersion(const serialRecord& record, const std::string& key, int64_t version) {
  auto it = record.keys.find(key);
  int64_t seen = it == record.keys.end() ? 0 : it->second.keysVersion;
  if (record.damage.empty() && version < seen)
    throw failure("the server's keys document is older than one this client already has (version " +
                  std::to_string(version) + ", seen " + std::to_string(seen) +
                  "); the server may be replaying a revoked key");
}

void rememberTrust(const std::string& root, const std::string& key, const trustRecord& accepted,
                   const std::string& signer, const signingKeys& now, const std::string& channel) {
  serialRecord r = readSerialRecord(root);
  bool fresh = !r.keys.count(key);  // even serial 0: the folder now takes only this key's builds
  trustRecord& t = r.keys[key];
  trustRecord before = t;
  const auto channelsBefore = r.channels;
  std::map<std::string, int64_t>& serials = channel.empty() ? t.signers : r.channels[channel][key];
  if (now.keysVersion >= t.keysVersion) {
    // What an older record holds of the key's own builds is kept as the
    // key's; what it holds from keys of a document is already met by this
    // serial, or that document was replaced.
    if (channel.empty() && t.signers.empty() && t.keysVersion == 0 && t.serial > 0 && names(now, key))
      t.signers[key] = t.serial;
    for (auto it = serials.begin(); it != serials.end();)
      it = names(now, it->first) ? std::next(it) : serials.erase(it);
  }
  int64_t& bySigner = serials[signer];
  bySigner = std::max(bySigner, accepted.serial);
  // A channel's builds leave the realm's own serial as it was.
  if (channel.empty()) {
    t.serial = 0;
    for (auto& [k, serial] : t.signers) t.serial = std::max(t.serial, serial);
  }
  if (accepted.keysVersion >= t.keysVersion && accepted.keysVersion > 0) {
    t.keysVersion = accepted.keysVersion;
    t.root = accepted.root == key ? "" : accepted.root;
  }
  if (r.damage.empty() && !fresh && t.serial == before.serial && t.keysVersion == before.keysVersion &&
      t.root == before.root && t.signers == before.signers && r.channels == channelsBefore)
    return;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object(), keys = nlohmann::ordered_json::object(),
                         signers = nlohmann::ordered_json::object();
  for (auto& [k, v] : r.keys) {
    doc[k] = v.serial;
    // A folder without a keys document takes the key's own builds alone,
    // as a record without signers says: it is written as it always was.
    bool ownAlone = v.keysVersion == 0 && v.signers.size() == 1 && v.signers.begin()->first == k;
    if (!ownAlone)
      for (auto& [by, serial] : v.signers) signers[k][by] = serial;
    if (v.keysVersion == 0) continue;
    keys[k]["version"] = v.keysVersion;
    if (!v.root.empty()) keys[k]["root"] = v.root;
  }
  if (!keys.empty()) doc["keys"] = keys;
  if (!signers.empty()) doc["signers"] = signers;
  if (!r.channels.empty()) doc["channels"] = r.channels;
  writeFile(join(root, serialFileName), doc.dump(2) + "\n");
}

}  // namespace yd
