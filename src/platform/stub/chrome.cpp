// Stand-in for a platform whose window chrome is not in this tree yet.
#include "platform/chrome.h"

namespace yd {

void borderless(void*) {}
void setIcon(void*) {}
void dragWindow(void*) {}
void minimizeWindow(void*) {}
void openURL(const std::string&) {}

}  // namespace yd
