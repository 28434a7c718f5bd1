#include <gtest/gtest.h>

#include "platform/windows/window_geometry.h"

namespace yd {
namespace {

TEST(WindowGeometry, ScalesTheBaseSizeAndCentresOnThePrimaryScreen) {
  struct {
    unsigned dpi;
    int screenWidth, screenHeight;
    windowGeometry want;
  } cases[] = {
      {96, 1920, 1080, {340, 170, 1240, 740}},
      {144, 2560, 1440, {350, 165, 1860, 1110}},
      {120, 1920, 1080, {185, 77, 1550, 925}},
      // Larger than the screen: pinned to the top-left corner, not shrunk.
      {192, 1920, 1080, {0, 0, 2480, 1480}},
      {96, 1024, 768, {0, 14, 1240, 740}},
      // No DPI known (GetDpiForWindow absent or answering 0): 96.
      {0, 1920, 1080, {340, 170, 1240, 740}},
      // Odd differences are halved with truncation.
      {96, 1241, 741, {0, 0, 1240, 740}},
      {96, 1243, 743, {1, 1, 1240, 740}},
      // A DPI that does not divide evenly: the product first, then truncated.
      {100, 1920, 1080, {314, 155, 1291, 770}},
  };
  for (const auto& c : cases) {
    windowGeometry g = centredWindow(c.dpi, 1240, 740, c.screenWidth, c.screenHeight);
    SCOPED_TRACE(::testing::Message() << "dpi " << c.dpi << " on " << c.screenWidth << "x" << c.screenHeight);
    EXPECT_EQ(g.x, c.want.x);
    EXPECT_EQ(g.y, c.want.y);
    EXPECT_EQ(g.width, c.want.width);
    EXPECT_EQ(g.height, c.want.height);
  }
}

}  // namespace
}  // namespace yd
