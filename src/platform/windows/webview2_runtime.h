#pragma once
// Finding an installed Evergreen WebView2 Runtime without the SDK's loader
// library: the runtime's updater records the versioned runtime folder as the
// value "EBWebView" of its ClientState key, machine-wide (32-bit registry
// view) and per user; the engine's DLL lies below that folder.
#include <string>

namespace yd {

// Full path of the runtime's EmbeddedBrowserWebView.dll for this process's
// architecture: the machine-wide install first, then the per-user one; ""
// when neither is present and usable.
std::wstring findWebview2Runtime();

// True when a runtime folder's name, its version "a.b.c.d", is at least the
// first release whose interfaces we declare (86.0.616.0).
bool runtimeVersionUsable(const std::wstring& version);

}  // namespace yd
