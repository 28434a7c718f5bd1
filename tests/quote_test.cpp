#include "core/base/quote.h"

#include <gtest/gtest.h>

namespace yd {

// What the version gate shows of a .build.info version: every byte that is
// not a plain printable character is spelled out.
TEST(Quote, SpellsOutWhatCannotBeSeen) {
  const std::pair<std::string, std::string> cases[] = {
      {"7.3.5.26972 ", R"("7.3.5.26972 ")"},
      {"say \"hi\" \\", R"("say \"hi\" \\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"7.3.5\xC2\xA0", R"("7.3.5\u00a0")"},                        // no-break space
      {"\xEF\xBB\xBF" "7.3.5", R"("\ufeff7.3.5")"},                 // byte-order mark
      {"7.3\xE2\x80\x8B.5", R"("7.3\u200b.5")"},                    // zero-width space
      {"\xC2\x85", R"("\u0085")"},                                  // a control beyond ASCII
      {"\xEE\x80\x80", R"("\ue000")"},                              // private use
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},                      // private use beyond 16 bits
      {"\xff" "7", R"("\xff7")"},                                   // not UTF-8
      {"\xC0\x80", R"("\xc0\x80")"},                                // overlong NUL
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},                        // a surrogate
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},                // past U+10FFFF
      {"\xE2\x82", R"("\xe2\x82")"},                                // cut short
      {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xEF\xBF\xBD",
       "\"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},  // printable, as they are
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(yd::quoted(in), out) << out;  // not std::quoted, found by argument
}

// Text from the server or the client's files reaches the operator's terminal:
// nothing in it may act as a control sequence, and readable text stays as is.
TEST(Printable, EscapesWhatATerminalWouldObey) {
  const std::pair<std::string, std::string> cases[] = {
      {"Downloading patch-1 (\xc3\xa9t\xc3\xa9) \xe2\x9f\xb3 C:\\Games\\\"WoW\"",
       "Downloading patch-1 (\xc3\xa9t\xc3\xa9) \xe2\x9f\xb3 C:\\Games\\\"WoW\""},
      {"\x1b]0;owned\x07\x1b[2J\x1b[31mred", R"(\x1b]0;owned\a\x1b[2J\x1b[31mred)"},
      {"line\r\nforged line\tand tab\x7f", R"(line\r\nforged line\tand tab\x7f)"},
      {std::string("nul\0byte", 8), R"(nul\x00byte)"},
      {"C1 CSI \xc2\x9b" "2J, NEL \xc2\x85, bidi \xe2\x80\xae", R"(C1 CSI \u009b2J, NEL \u0085, bidi \u202e)"},
      {"raw CSI byte \x9b" "2J, cut \xe2\x9f", R"(raw CSI byte \x9b2J, cut \xe2\x9f)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(printable(in), out) << out;
}

}  // namespace yd
