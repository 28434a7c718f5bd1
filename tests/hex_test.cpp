/*
 * Checks hex encoding and both forms of fromHex: one returns the bytes, the other reports success
 * and fills a string.
 */
#include "core/base/hex.h"

#include <gtest/gtest.h>

namespace yd {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  // The explicit length is needed because the literal starts with a zero byte.
  std::string bytes("\x00\x7f\x80\xab\xff", 5);
  EXPECT_EQ(toHex(bytes), "007f80abff");
  EXPECT_EQ(fromHex("007f80abff"), bytes);
  EXPECT_EQ(fromHex("007F80ABFF"), bytes);
  std::string out = "old";
  // Empty text is valid, so only the bool form tells it from bad text.
  EXPECT_TRUE(fromHex("", out));
  EXPECT_EQ(out, "");
}

TEST(Hex, RefusesBadTextAndReturnsNothing) {
  for (const char* bad : {"0", "abc", "0g", "zz", "0x12", " 12", "12 "}) {
    std::string out = "old";
    EXPECT_FALSE(fromHex(bad, out)) << '"' << bad << '"';
    EXPECT_EQ(out, "") << '"' << bad << '"';
    EXPECT_EQ(fromHex(bad), "") << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace yd
