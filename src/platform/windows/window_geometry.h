#pragma once
// Where the launcher window goes: its base size scaled to the monitor's DPI,
// centred on the primary screen, never starting off its top-left corner.

namespace yd {

struct windowGeometry {
  int x, y, width, height;
};

// dpi 0 means unknown and sizes for 96. The size is scaled in unsigned
// arithmetic, product first, quotient truncated; the position is halved as a
// signed value (truncating toward zero) and clamped at 0, so a window larger
// than the screen reaches past its right and bottom edges and is not shrunk.
constexpr windowGeometry centredWindow(unsigned dpi, unsigned baseWidth, unsigned baseHeight, int screenWidth,
                                       int screenHeight) {
  if (dpi == 0) dpi = 96;
  int w = int(dpi * baseWidth / 96u);
  int h = int(dpi * baseHeight / 96u);
  int x = (screenWidth - w) / 2;
  int y = (screenHeight - h) / 2;
  return {x < 0 ? 0 : x, y < 0 ? 0 : y, w, h};
}

}  // namespace yd
