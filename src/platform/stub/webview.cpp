// Stand-in for a platform whose web-view host is not in this tree yet: there
// is no web view, so the launcher says so and ends.
#include "platform/webview.h"

namespace yd {

std::unique_ptr<webview> createWebview(const webviewOptions&) { return nullptr; }

}  // namespace yd
