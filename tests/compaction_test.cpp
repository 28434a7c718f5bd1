#include "core/update/compaction.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/base/md5.h"
#include "core/storage/archive_entry.h"
#include "failure_of.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace yd {
namespace {

using testing::failureOf;
using testing::tempDir;

// A moved entry is checked on the way and its header written last: an entry
// that no longer checks out fails the update and never looks complete in the
// new archive.
TEST(Compaction, CopiesAnEntryThatChecksOutHeaderLastAndRefusesOneThatChanged) {
  const std::string blob = std::string("BLTE\0\0\0\0N", 9) + std::string(3000, 'y');
  md5 m;
  m.update(blob);
  const std::string ekey = m.digest();
  const uint32_t entrySize = uint32_t(blob.size() + localHeaderSize);
  const std::string stored = localHeader(ekey, entrySize, 7, 100) + blob;
  struct damage {
    const char* what;
    size_t at;  // byte of the stored entry flipped; npos: none
  };
  for (const damage& c : {damage{"intact", std::string::npos}, damage{"a blob byte", 30 + 2000},
                          damage{"the header", 20}}) {
    SCOPED_TRACE(c.what);
    tempDir d;
    std::string archive = std::string(100, 'x') + stored;
    if (c.at != std::string::npos) archive[100 + c.at] ^= 1;
    writeFile(d.at("data.007"), archive, fileMode::data);

    stagingFile staged(d.at("data.009.00000000.download"));
    staged.resize(50 + entrySize);
    blobJob to;
    to.ekey = ekey;
    to.size = blob.size();
    to.file = &staged;
    to.entryAt = 50;
    to.header = localHeader(ekey, entrySize, 9, 50);
    heldBlob from{true, 7, 100, entrySize};
    std::string error = failureOf([&] { copyEntry(d.str(), from, to); });
    if (c.at == std::string::npos) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(staged.readAt(50, entrySize), to.header + blob);
      EXPECT_EQ(to.have, blob.size());
    } else {
      EXPECT_EQ(error, "data.007 changed while the update read it; run the update again");
      EXPECT_EQ(staged.readAt(50, localHeaderSize), std::string(localHeaderSize, '\0'));
    }
  }
}

// Compaction moves as little as it can: the archives with the most dead bytes
// go first, and only until the rest fits the budget.
TEST(Compaction, CompactsTheArchivesWithTheMostDeadBytesUntilTheRestFitsTheBudget) {
  struct choice {
    const char* what;
    std::map<uint32_t, uint64_t> dead;
    uint64_t budget;
    std::set<uint32_t> compacted;
  };
  for (const choice& c : {
           choice{"within the budget", {{4, 30}, {5, 30}}, 60, {}},
           choice{"one byte over: the most dead alone", {{4, 10}, {5, 31}, {6, 20}}, 60, {5}},
           choice{"until the rest fits", {{4, 50}, {5, 40}, {6, 30}, {7, 5}}, 40, {4, 5}},
           choice{"equal dead bytes: the lower number", {{9, 30}, {4, 30}}, 40, {4}},
           choice{"no budget at all", {{4, 1}, {5, 2}}, 0, {4, 5}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(overBudget(c.dead, c.budget), c.compacted);
  }
}

}  // namespace
}  // namespace yd
