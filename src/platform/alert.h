#pragma once
#include <string>

namespace yd {

// A modal warning box captioned "Yarrowdune" with an OK button; returns when
// dismissed. Never fails: without a display the text goes to standard error.
void alert(const std::string& text);

}  // namespace yd
