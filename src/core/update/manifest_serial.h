#pragma once
// Rollback protection: the highest manifest serial each client folder has
// accepted, per trusted key and per key that signed under it, so that a
// replayed older manifest cannot move a player back to an older build; and,
// per trusted key, the newest keys document seen and the root its chain led
// to, so that neither an older keys document nor a replaced root counts
// again. Kept in "<root>/.launcher-serials", which nothing else reads and
// restore leaves alone:
//
//   {"ed25519:<key>": 7,
//    "keys": {"ed25519:<key>": {"version": 3, "root": "ed25519:<last root>"}},
//    "signers": {"ed25519:<key>": {"ed25519:<release key>": 7, "ed25519:<another>": 4}},
//    "channels": {"beta": {"ed25519:<key>": {"ed25519:<release key>": 3}}}}
//
// A test channel (channel.h) counts its own serials, under "channels", by
// the same rule as "signers": its builds never raise the realm's own, so a
// folder that leaves the channel takes the realm's current build again, and
// one that returns to it takes none older than it had there. The keys
// document seen is one for the realm and all its channels.
//
// A serial counts only while the key that signed it still signs for the
// realm (the root the chain leads to, or a release key the newest keys
// document names): a leaked key that was dropped cannot hold the folder back
// with the last serial there is. The member under the trusted key is the
// highest serial of those, which is all that launchers before "signers"
// read; they leave "signers" out when they write, and a record without it
// is read as they wrote it: without a keys document every serial was the
// trusted key's own; under one, the serial holds until a newer keys
// document comes, which may have dropped whichever key signed it.
//
// A key that the record names is also what a tool without a key of its own
// trusts for that folder: once signed, always signed.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace yd {

inline constexpr const char* serialFileName = ".launcher-serials";

struct trustRecord {
  int64_t serial = 0;       // the highest accepted from a key that still signs
  int64_t keysVersion = 0;  // the newest keys document seen; 0: none
  std::string root;         // the root its chain led to; "": the key itself
  // The highest accepted from each key that signed and still signs; empty
  // in a record written before keys were told apart.
  std::map<std::string, int64_t> signers;
};

// The keys that sign for a trusted key now: the root the chain leads to and
// the release keys of the keys document of `keysVersion` (0: no document,
// the trusted key alone).
struct signingKeys {
  int64_t keysVersion = 0;
  std::vector<std::string> keys;
};

struct serialRecord {
  std::map<std::string, trustRecord> keys;  // by key text
  // Each channel's serials: by channel, trusted key, then the key that signed.
  std::map<std::string, std::map<std::string, std::map<std::string, int64_t>>> channels;
  // Why the file could not be taken as it stands; "" when it was sound or
  // missing. A damaged record protects nothing and locks nobody out: it is
  // replaced at the next write.
  std::string damage;
};

// Reads the record through the depth-limited JSON reader. Never raises.
serialRecord readSerialRecord(const std::string& root);

// The highest serial accepted for `key` in `root`, 0 when none.
int64_t acceptedSerial(const std::string& root, const std::string& key);

// The serial a manifest signed under `key` must reach: the highest the
// record holds from one of `now`'s keys (0 for a damaged record), on
// `channel` ("": the realm's current builds).
int64_t serialFloor(const serialRecord& record, const std::string& key, const signingKeys& now,
                    const std::string& channel = "");

// Raises when `serial` is below serialFloor; the same serial is fine.
void checkSerial(const serialRecord& record, const std::string& key, const signingKeys& now, int64_t serial,
                 const std::string& channel = "");

// Raises the message for a keys document older than the one seen.
void checkKeysVersion(const serialRecord& record, const std::string& key, int64_t version);

// Records what a run accepted under `key`: `accepted.serial` as signed by
// `signer`, one of `now`'s keys, on `channel`, and the keys document it
// came with. Never
// lowers the serial of a key that still signs nor the keys version; forgets
// the serials of keys `now` no longer names. Raises the file system's text
// when it cannot be written.
void rememberTrust(const std::string& root, const std::string& key, const trustRecord& accepted,
                   const std::string& signer, const signingKeys& now, const std::string& channel = "");

}  // namespace yd
