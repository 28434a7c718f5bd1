#pragma once
// The process-wide status hooks. They are replaced once, by the window's
// start-up, before any worker starts; afterwards they are only called.
#include <functional>
#include <string>

namespace yd {

// Shows one status line. Start-up value: writes the text and a line break to
// standard output.
extern std::function<void(const std::string& text)> say;
// Shows a status line with a percentage from 0 to 100. Start-up value: does nothing.
extern std::function<void(const std::string& text, double pct)> progress;

// Shows the download speed beside the status line ("4.2 MB/s"); the empty
// text when none is measured. Start-up value: does nothing.
extern std::function<void(const std::string& text)> downloadSpeed;

// Tells whether blobs are downloading now, which Pause applies to: true as
// their download begins, false as it ends. Start-up value: does nothing.
extern std::function<void(bool downloading)> blobsDownloading;
// Whether the player paused the downloads: asked from any thread while blobs
// download. Start-up value: empty, never paused.
extern std::function<bool()> downloadsPaused;

}  // namespace yd
