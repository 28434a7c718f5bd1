#include "core/base/quote.h"

#include <gtest/gtest.h>

namespace yd {

// Text from the server or the client's files reaches the operator's terminal:
// nothing in it may act as a control sequence, and readable text stays as is.
TEST(Printable, EscapesWhatATerminalWouldObey) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"Downloading patch-1 (\xc3\xa9t\xc3\xa9) \xe2\x9f\xb3 C:\\Games\\\"WoW\"",
       "Downloading patch-1 (\xc3\xa9t\xc3\xa9) \xe2\x9f\xb3 C:\\Games\\\"WoW\""},
      {"\x1b]0;owned\x07\x1b[2J\x1b[31mred", "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred"},
      {"line\r\nforged line\tand tab\x7f", "line\\r\\nforged line\\tand tab\\x7f"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"C1 CSI \xc2\x9b"
       "2J and NEL \xc2\x85, NBSP \xc2\xa0 stays",
       "C1 CSI \\u009b2J and NEL \\u0085, NBSP \xc2\xa0 stays"},
      {"raw CSI byte \x9b"
       "2J, cut \xe2\x9f",
       "raw CSI byte \\x9b2J, cut \\xe2\\x9f"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
  EXPECT_EQ(quoted("a\"b\\c\x1b\xc2\x9b"), "\"a\\\"b\\\\c\\x1b\\u009b\"");
}

}  // namespace yd
