#pragma once
// Rollback protection: the highest manifest serial each client folder has
// accepted, per trusted key, so that a replayed older manifest cannot move a
// player back to an older build; and, per trusted key, the newest keys
// document seen and the root its chain led to, so that neither an older keys
// document nor a replaced root counts again. Kept in
// "<root>/.launcher-serials", which nothing else reads and restore leaves
// alone:
//
//   {"ed25519:<key>": 7,
//    "keys": {"ed25519:<key>": {"version": 3, "root": "ed25519:<last root>"}}}
//
// A key that the record names is also what a tool without a key of its own
// trusts for that folder: once signed, always signed.
#include <cstdint>
#include <map>
#include <string>

namespace yd {

inline constexpr const char* serialFileName = ".launcher-serials";

struct trustRecord {
  int64_t serial = 0;       // the highest accepted
  int64_t keysVersion = 0;  // the newest keys document seen; 0: none
  std::string root;         // the root its chain led to; "": the key itself
};

struct serialRecord {
  std::map<std::string, trustRecord> keys;  // by key text
  // Why the file could not be taken as it stands; "" when it was sound or
  // missing. A damaged record protects nothing and locks nobody out: it is
  // replaced at the next write.
  std::string damage;
};

// Reads the record through the depth-limited JSON reader. Never raises.
serialRecord readSerialRecord(const std::string& root);

// The highest serial accepted for `key` in `root`, 0 when none.
int64_t acceptedSerial(const std::string& root, const std::string& key);

// Raises when `serial` is below the accepted one of a sound record; the same
// serial is fine.
void checkSerial(const serialRecord& record, const std::string& key, int64_t serial);

// Raises the message for a keys document older than the one seen.
void checkKeysVersion(const serialRecord& record, const std::string& key, int64_t version);

// Records what a run accepted under `key`, never lowering a serial or a keys
// version. Raises the file system's text when it cannot be written.
void rememberTrust(const std::string& root, const std::string& key, const trustRecord& accepted);

// The same for a serial alone.
void rememberSerial(const std::string& root, const std::string& key, int64_t serial);

}  // namespace yd
