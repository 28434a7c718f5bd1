/*
 * Damages a generated client in one known place and checks that verifyClient reports that place.
 * The verify helper gathers the counts and the reported problems in an outcome, which can then be
 * searched by file and offset. The generator gives the same client each time, so offsets taken
 * from the fixture's own client also fit the fresh copy made for each damage case, and damage does
 * not add up between cases. The last test instead changes the fixture's client in place, and its
 * steps depend on their order.
 */
#include "core/tools/verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/base/bytes.h"
#include "core/storage/index_file.h"
#include "fixture/client_fixture.h"
#include "temp_dir.h"

namespace yd {
namespace {

using fixture::clientFixture;
using fixture::clientPath;
using fixture::fixtureRecord;

struct outcome {
  verifyCounts counts;
  std::vector<verifyProblem> problems;
  // Both file and offset must match exactly. An offset of -1 is how the cases below expect a
  // problem with a file as a whole.
  bool names(const std::string& file, int64_t offset) const {
    for (const verifyProblem& p : problems) {
      if (p.file == file && p.offset == offset) return true;
    }
    return false;
  }
  std::string lines() const {
    std::string s;
    for (const verifyProblem& p : problems) s += problemLine(p) + "\n";
    return s;
  }
};

outcome verify(const clientFixture& f, deepCheck deep) {
  outcome o;
  o.counts = verifyClient(f.root, deep, [&](const verifyProblem& p) { o.problems.push_back(p); });
  return o;
}

// Flips the lowest bit, which changes the byte whatever its value and keeps the file's length. The
// ASSERT leaves only this helper, so after a bad offset the calling test carries on with an
// undamaged file.
void flip(const clientFixture& f, const std::string& file, uint64_t at) {
  std::string path = clientPath(f.root, file);
  std::string bytes = testing::slurp(path);
  ASSERT_LT(at, bytes.size()) << file;
  bytes[size_t(at)] = char(bytes[size_t(at)] ^ 0x01);
  testing::plant(path, bytes);
}

// A record whose blob has a chunk table: the first record of archive 1.
const fixtureRecord& someRecord(const clientFixture& f) {
  // The reference returned points into f.records, so f has to outlive it.
  for (const fixtureRecord& r : f.records) {
    if (r.archive == 1) return r;
  }
  return f.records.front();
}

class VerifyFixture : public ::testing::Test {
 protected:
  // Must be declared before f, whose initializer uses it; members are initialized in order of
  // declaration.
  testing::tempDir dir;
  clientFixture f = fixture::makeClientFixture(dir.str());
};

TEST_F(VerifyFixture, TheFixtureIsACleanRealisticClient) {
  outcome o = verify(f, deepCheck::all);
  EXPECT_EQ(o.counts.problems, 0u) << o.lines();
  EXPECT_EQ(o.counts.indexFiles, 16u);
  EXPECT_EQ(o.counts.records, f.records.size());
  // With deepCheck::all, one blob is read per record.
  EXPECT_EQ(o.counts.blobs, f.records.size());
  EXPECT_EQ(o.counts.archives, 4u);
  EXPECT_GT(f.records.size(), 100u);

  std::string info = testing::slurp(dir.at(".build.info"));
  EXPECT_NE(info.find("|7.3.5.26972|wow\r\n"), std::string::npos);
  EXPECT_NE(info.find("|1|" + f.buildKey + "|"), std::string::npos);
  int older = 0;
  for (int b = 0; b < 16; ++b) {
    EXPECT_GE(f.versions[size_t(b)], 1u);
    EXPECT_LE(f.versions[size_t(b)], 0x2Fu);
    if (f.olderVersions[size_t(b)]) {
      ++older;
      EXPECT_TRUE(testing::exists(dir.at("Data", "data", idxName(b, f.olderVersions[size_t(b)]))));
    }
  }
  // At least one bucket needs an older index beside its current one, or the test of added records
  // would have nothing to work on.
  EXPECT_GT(older, 0);

  // The same seed gives the same client.
  testing::tempDir again;
  fixture::makeClientFixture(again.str());
  for (const char* file : {"Data/data/shmem", "Data/data/data.002", ".build.info"}) {
    EXPECT_EQ(testing::slurp(clientPath(again.str(), file)), testing::slurp(clientPath(dir.str(), file))) << file;
  }
}

TEST_F(VerifyFixture, OneDamagedByteIsReportedWhereItIs) {
  const fixtureRecord& r = someRecord(f);
  // The flipped byte and the reported offset often differ, because a report gives the start of the
  // damaged field: flipping byte 5 of an index is reported at 4, and byte 29 of an entry at 26. An
  // offset of -1 stands for the whole file and -2 for anywhere inside the blob.
  struct damage {
    const char* name;
    std::string file;
    uint64_t at;
    std::string reported;  // the file the line names
    int64_t offset;
  };
  const std::string idx = r.indexFile;
  const damage cases[] = {
      {"index entry key", idx, r.indexAt, idx, int64_t(r.indexAt)},
      {"index entries hash", idx, 36, idx, 36},
      {"index header hash", idx, 5, idx, 4},
      {"index format byte", idx, 13, idx, 12},
      {"entry header key", r.archiveFile, r.offset + 15, r.archiveFile, r.offset},
      {"entry header size", r.archiveFile, r.offset + 16, r.archiveFile, r.offset + 16},
      {"entry header checksum", r.archiveFile, r.offset + 23, r.archiveFile, r.offset + 22},
      {"entry position checksum", r.archiveFile, r.offset + 29, r.archiveFile, r.offset + 26},
      {"blob", r.archiveFile, r.offset + r.size - 1, r.archiveFile, -2},
      {"shmem", "Data/data/shmem", 0, "Data/data/shmem", 0},
      {"build config", f.buildConfig, 30, f.buildConfig, -1},
  };
  for (const damage& d : cases) {
    testing::tempDir copy;  // the same seed gives the same client
    clientFixture c = fixture::makeClientFixture(copy.str());
    flip(c, d.file, d.at);
    outcome o = verify(c, deepCheck::all);
    EXPECT_GT(o.counts.problems, 0u) << d.name;
    if (d.offset == -2) {  // somewhere inside the blob
      bool found = false;
      for (const verifyProblem& p : o.problems) {
        // An entry's first 30 bytes are its header and r.size includes them, so the blob runs from
        // offset + 30 up to offset + size.
        found |= p.file == d.reported && p.offset >= int64_t(r.offset) + 30 && p.offset < int64_t(r.offset + r.size);
      }
      EXPECT_TRUE(found) << d.name << "\n" << o.lines();
    } else {
      EXPECT_TRUE(o.names(d.reported, d.offset)) << d.name << "\n" << o.lines();
    }
  }
}

TEST_F(VerifyFixture, MissingAndShortFilesAreReported) {
  const fixtureRecord& r = someRecord(f);
  struct damage {
    const char* name;
    std::string file;
    int64_t keep;  // bytes kept; -1 removes the file
    std::string reported;
    int64_t offset;
  };
  // The 16 index versions in shmem start at byte 272 and take 4 bytes each, so they end at 272 +
  // 64 = 336; keeping 335 bytes cuts off the last one.
  const damage cases[] = {
      {"shmem too short", "Data/data/shmem", 335, "Data/data/shmem", -1},
      {"index file missing", r.indexFile, -1, r.indexFile, -1},
      {"archive missing", r.archiveFile, -1, r.archiveFile, -1},
      {"archive cut inside an entry", r.archiveFile, r.offset + 10, r.archiveFile, r.offset},
      {"build config missing", f.buildConfig, -1, f.buildConfig, -1},
      {"no active build", ".build.info", 200, ".build.info", -1},
  };
  for (const damage& d : cases) {
    testing::tempDir copy;
    clientFixture c = fixture::makeClientFixture(copy.str());
    std::string path = clientPath(copy.str(), d.file);
    if (d.keep < 0) {
      std::filesystem::remove(path);
    } else {
      std::filesystem::resize_file(path, uint64_t(d.keep));
    }
    // Missing and cut files must be noticed even when no blob is read.
    outcome o = verify(c, deepCheck::none);
    EXPECT_TRUE(o.names(d.reported, d.offset)) << d.name << "\n" << o.lines();
  }
}

TEST_F(VerifyFixture, DeepReadsTheBlobsOfAddedRecordsOnly) {
  // A backup naming the older index versions makes the records that the
  // newer versions add count as added.
  std::string shmem = testing::slurp(dir.at("Data", "data", "shmem"));
  int withOlder = -1;
  for (int b = 0; b < 16; ++b) {
    if (f.olderVersions[size_t(b)]) {
      // The version of bucket b lies at 272 + 4 * b, so that of bucket 3 is at 284. Only the
      // backup gets this edited copy; the live shmem still names the newer versions.
      storeLE32(shmem, 272 + 4 * size_t(b), f.olderVersions[size_t(b)]);
      withOlder = b;
    }
  }
  ASSERT_GE(withOlder, 0);
  testing::plant(dir.at("Data", "data", "shmem.launcher-backup"), shmem);

  // The older file lacks the records of the last third of the blobs; damage
  // one blob that is added and one that is not.
  std::map<int, index> older;
  for (int b = 0; b < 16; ++b) {
    if (f.olderVersions[size_t(b)])
      older[b] = readIndex(dir.at("Data", "data", idxName(b, f.olderVersions[size_t(b)])));
  }
  const fixtureRecord *added = nullptr, *kept = nullptr;
  uint64_t addedCount = 0;
  for (const fixtureRecord& r : f.records) {
    // A bucket without an older file has the same version in the backup as in the live shmem, so
    // none of its records count as added.
    if (!older.count(r.bucket)) continue;
    // Index records are keyed by the first 9 bytes of the ekey, not by the whole key.
    if (older[r.bucket].records.count(r.ekey.substr(0, 9))) {
      kept = &r;
    } else {
      added = &r;
      ++addedCount;
    }
  }
  ASSERT_TRUE(added && kept);

  outcome clean = verify(f, deepCheck::added);
  EXPECT_EQ(clean.counts.problems, 0u) << clean.lines();
  EXPECT_EQ(clean.counts.blobs, addedCount);

  // The last byte of an entry belongs to its blob, so both headers stay intact and only a check
  // that reads the blob can notice.
  flip(f, added->archiveFile, added->offset + added->size - 1);
  flip(f, kept->archiveFile, kept->offset + kept->size - 1);
  outcome o = verify(f, deepCheck::added);
  EXPECT_EQ(o.counts.problems, 1u) << o.lines();
  EXPECT_EQ(o.problems.at(0).file, added->archiveFile);
  // The damage to the kept blob is real, so the single problem above comes from skipping that blob
  // and not from missing it.
  EXPECT_EQ(verify(f, deepCheck::all).counts.problems, 2u);
  EXPECT_EQ(verify(f, deepCheck::none).counts.problems, 0u) << "headers alone do not cover the blobs";

  // Without a backup the launcher added nothing.
  std::filesystem::remove(dir.at("Data", "data", "shmem.launcher-backup"));
  EXPECT_EQ(verify(f, deepCheck::added).counts.blobs, 0u);
}

}  // namespace
}  // namespace yd
