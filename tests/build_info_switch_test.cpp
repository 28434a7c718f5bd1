#include <gtest/gtest.h>

#include "core/storage/build_info.h"

namespace yd {

TEST(BuildInfoSwitch, ReplacesEveryOccurrenceOfTheOldKey) {
  buildInfo info{"Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Version!STRING:0\r\n1|aaaa|aaaa|7\r\n0|xaaaaaaaay|b|7\r\n",
                 "aaaa", "7"};
  EXPECT_EQ(switchBuildKey(info, "NEW"),
            "Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Version!STRING:0\r\n1|NEW|NEW|7\r\n0|xNEWNEWy|b|7\r\n");
  info.raw = "aaa";
  EXPECT_EQ(switchBuildKey(info, "K"), "aaa");  // no overlapping matches
}

TEST(BuildInfoSwitch, WritesAnEmptyKeyIntoTheActiveRowOnly) {
  buildInfo info{"Version!S|Active!D|Build Key!H\r\n7|0|\r\n7|1|\r\n7|1|\r\n", "", "7"};
  EXPECT_EQ(switchBuildKey(info, "KEY"), "Version!S|Active!D|Build Key!H\r\n7|0|\r\n7|1|KEY\r\n7|1|\r\n");
  buildInfo middle{"Active!D|Build Key!H|Version!S\n1||7", "", "7"};
  EXPECT_EQ(switchBuildKey(middle, "KEY"), "Active!D|Build Key!H|Version!S\n1|KEY|7");
}

// Carriage returns are ignored for parsing, also inside a field, so the key
// read may not stand in the file as it is: the field is replaced instead of
// the switch silently leaving the old build in place.
TEST(BuildInfoSwitch, ReplacesAKeyFieldThatHoldsACarriageReturn) {
  buildInfo info{"Active!D|Build Key!H|Version!S\r\n1|ab\rcd|7\r\n", "abcd", "7"};
  EXPECT_EQ(switchBuildKey(info, "KEY"), "Active!D|Build Key!H|Version!S\r\n1|KEY|7\r\n");
  buildInfo last{"Active!D|Version!S|Build Key!H\n1|7|ab\rcd\r\n", "abcd", "7"};
  EXPECT_EQ(switchBuildKey(last, "KEY"), "Active!D|Version!S|Build Key!H\n1|7|KEY\r\n");
}

}  // namespace yd
