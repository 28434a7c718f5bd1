#include "core/base/status.h"

#include <cstdio>

namespace yd {

// A GUI-subsystem process may have no standard output at all, and a status
// line must never stop the caller, so a failed write is dropped.
std::function<void(const std::string&)> say = [](const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
};

std::function<void(const std::string&, double)> progress = [](const std::string&, double) {};

std::function<void(const std::string&)> downloadSpeed = [](const std::string&) {};
std::function<void(bool)> blobsDownloading = [](bool) {};
std::function<bool()> downloadsPaused;

}  // namespace yd
