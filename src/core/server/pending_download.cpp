/*
 * Runs one download on its own thread, keeping the body or the exception until take() joins it.
 */
#include "core/server/pending_download.h"

#include "core/server/patch_server.h"

namespace yd {

pendingDownload::pendingDownload(std::string path, std::function<void(const std::string&)> check)
    : path_(std::move(path)) {
  thread_ = std::thread([this, check = std::move(check)] {
    try {
      body_ = download(path_, nullptr);
      if (check) check(body_);
    } catch (...) {
      failed_ = std::current_exception();
      // Only this atomic may be read before the join; body_ and failed_ are plain members.
      failedSoon_ = true;
    }
  });
}

pendingDownload::~pendingDownload() {
  if (thread_.joinable()) thread_.join();
}

std::string pendingDownload::take() {
  if (thread_.joinable()) thread_.join();
  if (failed_) std::rethrow_exception(failed_);
  return body_;
}

}  // namespace yd
