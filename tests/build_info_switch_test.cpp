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

}  // namespace yd
