#pragma once
// The taskbar progress's calls on a given taskbar list, apart from making
// one, so that a recording stand-in can take the real one's place.
#include <windows.h>

#include "platform/taskbar.h"
#include "platform/windows/shell_objects.h"

namespace yd {

// The state first, then the value: a value set while no progress shows
// would switch the button to normal, and a paused or failed update keeps
// its colour. `none` sets no value.
void showProgressOn(shobj::ITaskbarList3& list, HWND window, taskbarState state, double pct);

}  // namespace yd
