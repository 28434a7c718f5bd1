/*
 * Compares base64 output with fixed pairs that cover the padding lengths, the letters "+" and "/"
 * and a NUL byte, then checks a long input.
 */
#include "core/base/base64.h"

#include <gtest/gtest.h>

namespace yd {

TEST(Base64, EncodesTheStandardVectorsWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="},  // the last two letters of the alphabet, and a NUL byte
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(base64(in), want) << in;
}

TEST(Base64, WritesNoLineBreaksInLongInput) {
  std::string out = base64(std::string(3000, 'x'));
  // 3000 bytes make 1000 groups of four letters, leaving no room for breaks.
  EXPECT_EQ(out.size(), 4000u);
  EXPECT_EQ(out.find('\n'), std::string::npos);
}

}  // namespace yd
