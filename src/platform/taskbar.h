#pragma once
// The window's button on the taskbar: an update's progress on it, and a
// flash when an update ends behind other windows. Where the platform has no
// such button (Linux), both do nothing.
namespace yd {

enum class taskbarState { none, normal, paused, error };

// Shows `state` on the window's button with `pct` (0 to 100) of it filled;
// `none` takes the progress away. Window thread only.
void showTaskbarProgress(void* window, taskbarState state, double pct);

// Flashes the window's button until the player brings the window to the
// front, unless it is in front already. Window thread only.
void flashUnlessInFront(void* window);

}  // namespace yd
