#pragma once
// The platform's own folder picker.
#include <string>

namespace yd {

// Shows the folder picker over `window`, opened in `start` when that is a
// folder, and returns the folder chosen, or "" when the player cancels or no
// picker can be shown. Window thread only; returns once the picker closes,
// and the window's events are handled meanwhile.
std::string pickFolder(void* window, const std::string& start);

}  // namespace yd
