#pragma once
// One document downloaded on a thread of its own while the caller goes on,
// so that a request that does not depend on the others goes out beside them
// rather than a round trip before them.
#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace yd {

class pendingDownload {
public:
  // Starts `download` of `path`, without a tracker. `check`, when given,
  // runs on the same thread on the body and raises when it is not what was
  // asked for: a caller can then learn of the failure while it goes on.
  explicit pendingDownload(std::string path, std::function<void(const std::string&)> check = {});
  // Waits for the download: a failure must not outlive its caller unseen.
  ~pendingDownload();
  pendingDownload(const pendingDownload&) = delete;
  pendingDownload& operator=(const pendingDownload&) = delete;

  // Waits for the body; raises the download's failure, as download would.
  std::string take();
  // Whether the download, or the check of its body, has already failed; never waits.
  bool failed() const { return failedSoon_; }

private:
  std::string path_, body_;
  std::exception_ptr failed_;
  std::atomic<bool> failedSoon_{false};
  std::thread thread_;
};

}  // namespace yd
