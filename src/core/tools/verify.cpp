/*
 * Walks a client folder from the top down and reports what is inconsistent instead of stopping at
 * the first problem. verifyClient builds a checker for one run; it scans for links, checks the
 * build config, then reads shmem, whose 16 versions name the index files, whose records in turn
 * name places in the archives. Each of these last steps feeds the next, so a broken one ends only
 * what depends on it: an unreadable shmem ends the run, an index file with a bad layout just its
 * bucket, a bad entry just itself. Opened archives are shared by all buckets.
 */
#include "core/tools/verify.h"

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/md5.h"
#include "core/base/paths.h"
#include "core/storage/archive_entry.h"
#include "core/storage/blte.h"
#include "core/storage/build_info.h"
#include "core/storage/file_md5.h"
#include "core/storage/index_file.h"
#include "core/storage/lookup3.h"
#include "platform/files.h"

namespace yd {
namespace {

// The 16 versions of 4 bytes start at 272, so 272 + 64 = 336 is the least size at which every load
// in readVersions stays inside the file.
constexpr size_t shmemMinSize = 336;
constexpr size_t shmemVersions = 272;
constexpr uint64_t offsetMask = (uint64_t(1) << 30) - 1;
// Files read whole are bounded: the client's own are far smaller (an index
// file the launcher writes has 1.1 MB), and a damaged or hostile folder must
// not make verify load gigabytes.
constexpr uint64_t wholeFileLimit = 64 << 20;

using versionList = std::array<uint32_t, 16>;

// Reads the 16 index versions; "" or what is wrong with the file.
std::string readVersions(const std::string& shmem, versionList& v) {
  if (shmem.size() < shmemMinSize) {
    return std::to_string(shmem.size()) + " bytes, expected at least " + std::to_string(shmemMinSize);
  }
  if (loadLE32(shmem, 0) != 4) return "first word is " + std::to_string(loadLE32(shmem, 0)) + ", expected 4";
  for (size_t b = 0; b < 16; ++b) v[b] = loadLE32(shmem, shmemVersions + 4 * b);
  return "";
}

// Where an index file's entries are, once its fixed fields have been checked.
struct entriesBlock {
  // P is the position of the 4-byte entries length; the entries hash follows at P + 4 and the
  // first entry at P + 8.
  uint64_t pad = 0;     // P
  uint32_t length = 0;  // L
};

std::string hex32(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", unsigned(v));
  return t;
}

class checker {
 public:
  checker(const std::string& dir, deepCheck deep, const problemReport& report)
      : dir_(dir), data_(join(dir, "Data", "data")), deep_(deep), report_(report) {}

  verifyCounts run() {
    checkLinks();
    checkBuild();
    std::string shmem;
    versionList versions{};
    try {
      if (!readWhole(join(data_, "shmem"), shmem)) {
        problem("Data/data/shmem", -1, "missing");
        return counts_;
      }
    } catch (const failure& f) {
      problem("Data/data/shmem", -1, f.what());
      return counts_;
    }
    std::string wrong = readVersions(shmem, versions);
    if (!wrong.empty()) {
      problem("Data/data/shmem", shmem.size() < shmemMinSize ? -1 : 0, wrong);
      return counts_;
    }
    // The backup is consulted for deepCheck::added alone. With it, a bucket at version 7 in shmem
    // and 5 in the backup has its blobs read, except for records already in version 5; a bucket at
    // the same version in both has none read.
    bool haveBackup = deep_ == deepCheck::added && readBackup();
    for (int b = 0; b < 16; ++b) {
      std::unique_ptr<std::unordered_set<std::string>> known;
      bool added = false;
      if (deep_ == deepCheck::all) {
        added = true;
      } else if (haveBackup && backup_[size_t(b)] != versions[size_t(b)]) {
        added = true;
        known = backupEntries(b);
      }
      checkIndex(b, versions[size_t(b)], added, known.get());
    }
    // An archive number lands in one of the two containers, not both, so the sum counts distinct
    // archives, including those that could not be opened.
    counts_.archives = archives_.size() + missing_.size();
    return counts_;
  }

 private:
  // Problems for a whole file are dropped when the same file and text came before; those with a
  // byte position are passed on each time. The drop comes before the count, so the problems count
  // equals the number of calls to the report.
  void problem(const std::string& file, int64_t offset, const std::string& what) {
    // A link is found both by the scan for links and where it is read.
    if (offset < 0 && !reported_.insert(file + "\n" + what).second) return;
    ++counts_.problems;
    report_({file, offset, what});
  }

  // Reads a file of the folder whole: never through a link, only a regular
  // file, and only up to wholeFileLimit. False when it does not exist.
  bool readWhole(const std::string& path, std::string& out) {
    refuseLinks(dir_, path);
    return readFileIfPresent(path, out, wholeFileLimit);
  }

  // Links among the client's files are problems of their own, also where
  // verify would not read them: the launcher refuses to work through them.
  void checkLinks() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* rel : {".build.info", ".build.info.launcher-backup", "Wow-64_Custom.exe", "WTF", "Data"})
      files.push_back({rel, join(dir_, rel)});
    files.push_back({"WTF/Config.wtf", join(dir_, "WTF", "Config.wtf")});
    files.push_back({"Data/config", join(dir_, "Data", "config")});
    files.push_back({"Data/data", data_});
    try {
      // The folder is listed only once its own path is known to hold no link, since listing would
      // otherwise follow it. A link found here needs no report: data_ is already in the list and
      // the loop below meets it again.
      refuseLinks(dir_, data_);
      if (isDirectory(data_))
        for (const std::string& name : listFolder(data_)) files.push_back({"Data/data/" + name, join(data_, name)});
    } catch (const failure&) {
    }
    for (const auto& [rel, path] : files) {
      try {
        refuseLinks(dir_, path);
      } catch (const failure& f) {
        problem(rel, -1, f.what());
      }
    }
  }

  void checkBuild() {
    buildInfo info;
    try {
      std::string path = join(dir_, ".build.info");
      // readBuildInfo gets just the folder and finds the file itself, so the link and size limits
      // have to be enforced before the call.
      refuseLinks(dir_, path);
      if (fileExists(path) && inputFile(path).size() > wholeFileLimit)
        throw failure("larger than " + std::to_string(wholeFileLimit) + " bytes");
      info = readBuildInfo(dir_);
    } catch (const failure& f) {
      problem(".build.info", -1, f.what());
      return;
    }
    const std::string& key = info.buildKey;
    // The key becomes folder and file names below, so it must be plain hex before it is used: 32
    // digits rule out separators and "..". The round trip through toHex also turns away upper-case
    // digits, which would name another path on a case-sensitive file system.
    if (key.size() != 32 || fromHex(key).empty() || toHex(fromHex(key)) != key) {
      problem(".build.info", -1, "the active build key \"" + key + "\" is not 32 lower-case hexadecimal digits");
      return;
    }
    std::string rel = "Data/config/" + key.substr(0, 2) + "/" + key.substr(2, 2) + "/" + key;
    std::string path = join(dir_, "Data", "config", key.substr(0, 2), key.substr(2, 2), key);
    try {
      refuseLinks(dir_, path);
      if (!fileExists(path)) {
        problem(rel, -1, "missing: the build config of the active build");
        return;
      }
      std::string got = fileMD5(path);
      if (got != key) problem(rel, -1, "its MD5 is " + got + ", not the build key it is stored under");
    } catch (const failure& f) {
      problem(rel, -1, f.what());
    }
  }

  bool readBackup() {
    std::string shmem;
    try {
      if (!readWhole(join(data_, "shmem.launcher-backup"), shmem)) return false;
    } catch (const failure&) {
      return false;
    }
    return readVersions(shmem, backup_).empty();
  }

  // The entries of the bucket's index file the backup names, or null when it
  // cannot be read (then every record of the bucket counts as added).
  std::unique_ptr<std::unordered_set<std::string>> backupEntries(int b) {
    std::string file;
    try {
      if (!readWhole(join(data_, idxName(b, backup_[size_t(b)])), file)) return nullptr;
    } catch (const failure&) {
      return nullptr;
    }
    entriesBlock e;
    if (!locateEntries(file, e, nullptr)) return nullptr;
    auto out = std::make_unique<std::unordered_set<std::string>>();
    // A partial entry at the end is left out: with a length of 40, the entries at 0 and 18 are
    // taken and the last 4 bytes skipped. Whole 18-byte entries are stored, so a key whose
    // location or size has changed is not found and counts as added.
    for (uint64_t at = e.pad + 8; at + idxEntrySize <= e.pad + 8 + e.length; at += idxEntrySize) {
      out->insert(file.substr(size_t(at), idxEntrySize));
    }
    return out;
  }

  // Checks an index file's fixed fields; reports through `rel` when given.
  bool locateEntries(const std::string& file, entriesBlock& e, const std::string* rel) {
    auto bad = [&](int64_t at, const std::string& what) {
      if (rel) problem(*rel, at, what);
      return false;
    };
    if (file.size() < 16) return bad(-1, "only " + std::to_string(file.size()) + " bytes");
    // These are the field widths the rest of the code relies on: 4 bytes of size, 5 of location, 9
    // of key, and 30 location bits for the offset. 9 + 5 + 4 gives the 18-byte entry.
    if (byteAt(file, 12) != 4 || byteAt(file, 13) != 5 || byteAt(file, 14) != 9 || byteAt(file, 15) != 30) {
      return bad(12, "format bytes are " + std::to_string(byteAt(file, 12)) + " " + std::to_string(byteAt(file, 13)) +
                         " " + std::to_string(byteAt(file, 14)) + " " + std::to_string(byteAt(file, 15)) +
                         ", expected 4 5 9 30");
    }
    uint32_t h = loadLE32(file, 0);
    // The 8 leading bytes plus the h header bytes, rounded up to a multiple of 16: h = 16 gives
    // 24, rounded to 32. The sum is 64-bit so that a damaged h near the 32-bit limit cannot wrap
    // to a small position.
    e.pad = (uint64_t(h) + 23) & ~uint64_t(15);
    if (e.pad + 8 > file.size()) return bad(0, "header size " + std::to_string(h) + " leaves no room for the entries");
    e.length = loadLE32(file, size_t(e.pad));
    if (e.pad + 8 + e.length > file.size()) {
      return bad(int64_t(e.pad), "entries length " + std::to_string(e.length) + " runs past the end of the file");
    }
    return true;
  }

  void checkIndex(int b, uint32_t version, bool added, const std::unordered_set<std::string>* known) {
    std::string name = idxName(b, version);
    std::string rel = "Data/data/" + name;
    std::string file;
    try {
      if (!readWhole(join(data_, name), file)) {
        problem(rel, -1, "missing: shmem names version " + std::to_string(version) + " of bucket " + std::to_string(b));
        return;
      }
    } catch (const failure& f) {
      problem(rel, -1, f.what());
      return;
    }
    ++counts_.indexFiles;
    entriesBlock e;
    if (!locateEntries(file, e, &rel)) return;

    uint32_t h = loadLE32(file, 0);
    // The pad computed from h is at least 8 + h, so the h bytes hashed here lie inside the file. A
    // mismatch is reported and the walk goes on, because the entries have a hash of their own.
    uint32_t headerHash = hashlittle2(std::string_view(file).substr(8, h), 0, 0).first;
    if (headerHash != loadLE32(file, 4)) {
      problem(rel, 4, "header hash is " + hex32(loadLE32(file, 4)) + ", expected " + hex32(headerHash));
    }
    if (e.length % idxEntrySize != 0) {
      problem(rel, int64_t(e.pad), "entries length " + std::to_string(e.length) + " is not a multiple of 18");
    }

    // Both hash halves carry over from entry to entry, starting at 0, so the result depends on the
    // order too; only pc is compared with the file after the loop.
    uint32_t pc = 0, pb = 0;
    std::string_view prev;
    const uint64_t first = e.pad + 8, end = first + e.length - e.length % idxEntrySize;
    for (uint64_t at = first; at < end; at += idxEntrySize) {
      std::string_view entry = std::string_view(file).substr(size_t(at), idxEntrySize);
      std::tie(pc, pb) = hashlittle2(entry, pc, pb);
      std::string_view key = entry.substr(0, idxKeySize);
      // Neighbours are compared, as unsigned bytes. prev moves on even after a bad key, so in 1,
      // 9, 3, 4 only the 3 is reported.
      if (at > first && key <= prev) {
        problem(rel, int64_t(at),
                "key " + toHex(key) + (key == prev ? " is listed twice" : " is out of ascending order"));
      }
      prev = key;
      if (bucket(key) != b) {
        problem(rel, int64_t(at), "key " + toHex(key) + " belongs to bucket " + std::to_string(bucket(key)));
      }
      ++counts_.records;
      bool deep = added && (!known || !known->count(std::string(entry)));
      checkEntry(rel, at, entry, deep);
    }
    if (pc != loadLE32(file, size_t(e.pad) + 4)) {
      problem(rel, int64_t(e.pad) + 4,
              "entries hash is " + hex32(loadLE32(file, size_t(e.pad) + 4)) + ", expected " + hex32(pc));
    }
  }

  // The archive, opened once; null when it is missing (reported once).
  inputFile* archive(uint32_t n, const std::string& rel, const std::string& by) {
    if (auto it = archives_.find(n); it != archives_.end()) return it->second.get();
    if (missing_.count(n)) return nullptr;
    std::string path = join(data_, archiveName(n));
    try {
      refuseLinks(dir_, path);
      // The right side of the assignment runs first, so an open that throws leaves no null entry
      // in archives_ and the number goes to missing_ instead.
      if (fileExists(path)) return (archives_[n] = std::make_unique<inputFile>(path)).get();
      problem(rel, -1, "missing, yet " + by + " points into it");
    } catch (const failure& f) {
      problem(rel, -1, f.what());
    }
    missing_.insert(n);
    return nullptr;
  }

  static std::string archiveName(uint32_t n) {
    char t[32];
    std::snprintf(t, sizeof t, "data.%03u", unsigned(n));
    return t;
  }

  void checkEntry(const std::string& idxRel, uint64_t idxAt, std::string_view entry, bool deep) {
    std::string_view key = entry.substr(0, idxKeySize);
    // The top 10 of the 40 bits are the archive number, the low 30 the offset: 0x00C0001000 is
    // archive 3, offset 4096, so data.003.
    uint64_t location = loadBE40(entry, idxKeySize);
    uint32_t number = uint32_t(location >> 30);
    uint64_t offset = location & offsetMask;
    uint32_t size = loadLE32(entry, 14);
    std::string rel = "Data/data/" + archiveName(number);
    std::string by = idxRel + " at byte " + std::to_string(idxAt);

    inputFile* a = archive(number, rel, by);
    if (!a) return;
    // The size includes the 30-byte header; anything smaller would make the blob length, size -
    // localHeaderSize, wrap around further down.
    if (size < localHeaderSize) {
      problem(idxRel, int64_t(idxAt) + 14,
              "entry size " + std::to_string(size) + " is smaller than its 30-byte header");
      return;
    }
    if (offset + size > a->size()) {
      problem(rel, int64_t(offset),
              "the entry of " + std::to_string(size) + " bytes that " + by +
                  " names runs past the end of the archive (" + std::to_string(a->size()) + " bytes)");
      return;
    }
    std::string h;
    try {
      h = a->readAt(offset, localHeaderSize);
    } catch (const failure& f) {
      problem(rel, int64_t(offset), f.what());
      return;
    }
    std::string headerKey(h.rbegin() + 14, h.rend());  // bytes 15 down to 0
    // The expected header, from the record's 9 key bytes and the header's
    // other 7, so that one damaged byte is reported once, where it is.
    std::string fullKey = std::string(key) + headerKey.substr(idxKeySize);
    std::string want = localHeader(fullKey, size, number, uint32_t(offset));
    if (headerKey.compare(0, idxKeySize, key) != 0) {
      problem(rel, int64_t(offset),
              "the entry header holds key " + toHex(headerKey) + ", " + by + " names " + toHex(key));
    }
    if (h.compare(16, 4, want, 16, 4) != 0) {
      problem(rel, int64_t(offset) + 16,
              "the entry header gives size " + std::to_string(loadLE32(h, 16)) + ", " + by + " says " +
                  std::to_string(size));
    }
    if (h.compare(20, 2, want, 20, 2) != 0)
      problem(rel, int64_t(offset) + 20, "the entry header's bytes 20 and 21 are not zero");
    if (h.compare(22, 4, want, 22, 4) != 0) problem(rel, int64_t(offset) + 22, "the entry header checksum is wrong");
    if (h.compare(26, 4, want, 26, 4) != 0) problem(rel, int64_t(offset) + 26, "the entry position checksum is wrong");
    if (!deep) return;

    ++counts_.blobs;
    blteCheck c;
    try {
      c = checkBlte(*a, offset + localHeaderSize, size - localHeaderSize);
    } catch (const failure& f) {
      problem(rel, int64_t(offset + localHeaderSize), f.what());
      return;
    }
    // c.at counts from the start of the blob, so the entry's offset and the 30 header bytes are
    // added to give a position in the archive.
    if (!c.problem.empty()) {
      problem(rel, int64_t(offset + localHeaderSize + c.at), "blob: " + c.problem);
    } else if (c.key != fullKey) {
      problem(rel, int64_t(offset + localHeaderSize),
              "the blob's key is " + toHex(c.key) + ", its record's " + toHex(fullKey));
    }
  }

  std::string dir_, data_;
  deepCheck deep_;
  // Held by reference: the caller's function must outlive the checker, which it does because the
  // checker is a temporary inside verifyClient.
  const problemReport& report_;
  verifyCounts counts_;
  versionList backup_{};
  std::map<uint32_t, std::unique_ptr<inputFile>> archives_;
  std::set<uint32_t> missing_;
  std::set<std::string> reported_;
};

}  // namespace

verifyCounts verifyClient(const std::string& dir, deepCheck deep, const problemReport& report) {
  return checker(dir, deep, report).run();
}

std::string problemLine(const verifyProblem& p) {
  return p.file + (p.offset >= 0 ? " at byte " + std::to_string(p.offset) : "") + ": " + p.what;
}

}  // namespace yd
