#pragma once
// The window's own chrome: the page draws the title bar, so the window has
// no frame, and moving and minimising are asked of the system.
#include <string>

namespace yd {

// Removes the frame, scales the window to the monitor's DPI and centres it.
void borderless(void* window);
// Sets the window and taskbar icon from the embedded logo.
void setIcon(void* window);
// Starts moving the window with the mouse (the left button is down).
void dragWindow(void* window);
void minimizeWindow(void* window);
// Opens an http:// or https:// link in the default browser; ignores all others.
void openURL(const std::string& url);
// Shows an existing folder in the platform's file manager; does nothing
// when there is none or it cannot start.
void openFolder(const std::string& folder);

}  // namespace yd
