// The moments operators write and the page shows, in UTC.
#include "core/base/utc_text.h"

#include <gtest/gtest.h>

namespace yd {
namespace {

// Parses each row and, when the row carries a time, formats the result back, so the parser and
// utcText check each other. As an example, 2027-03-12 is day 20889 since 1970, 20889 * 86400 =
// 1804809600, and 18:00 adds 64800.
TEST(UtcText, ReadsWhatItWritesAndRefusesEverythingElse) {
  const struct {
    const char* text;
    bool valid;
    int64_t at;
  } cases[] = {
      {"2027-03-12 18:00", true, 1804874400},
      {"2027-03-12 18:00 UTC", true, 1804874400},
      {"2027-03-12", true, 1804809600},
      {"1970-01-01 00:00", true, 0},
      {"2028-02-29 23:59", true, 1835481540},
      {"2027-02-29 12:00", false, 0},
      {"2027-03-12 24:00", false, 0},
      {"2027-03-12 18:60", false, 0},
      {"2027-13-01 00:00", false, 0},
      {"2027-3-12 18:00", false, 0},
      {"2027-03-12T18:00", false, 0},
      {"2027-03-12 18:00 CET", false, 0},
      {"2027-03-12 18:00x", false, 0},
      {"1969-12-31 23:00", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that a successful parse which left it unset would not pass for the row whose
    // moment is 0.
    int64_t at = -1;
    EXPECT_EQ(parseUtcText(c.text, at), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(at, c.at) << c.text;
    // The 16 characters are date, space and hh:mm; the date-only row has 10 and cannot round-trip.
    if (std::string(c.text).size() >= 16) {
      EXPECT_EQ(utcText(at), std::string(c.text).substr(0, 16) + " UTC") << c.text;
    }
  }
  EXPECT_EQ(utcDayText(1804874400), "12 March");
  EXPECT_EQ(utcDayText(0), "1 January");
}

}  // namespace
}  // namespace yd
