// GTK's window managers have no progress on a task button that every desktop
// shows, and an update in the background asks for no attention there.
#include "platform/taskbar.h"

namespace yd {

void showTaskbarProgress(void*, taskbarState, double) {}
void flashUnlessInFront(void*) {}

}  // namespace yd
