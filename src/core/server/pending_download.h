#pragma once
// One document downloaded on a thread of its own while the caller goes on,
// so that a request that does not depend on the others goes out beside them
// rather than a round trip before them.
#include <exception>
#include <string>
#include <thread>

namespace yd {

class pendingDownload {
public:
  // Starts `download` of `path`, without a tracker.
  explicit pendingDownload(std::string path);
  // Waits for the download: a failure must not outlive its caller unseen.
  ~pendingDownload();
  pendingDownload(const pendingDownload&) = delete;
  pendingDownload& operator=(const pendingDownload&) = delete;

  // Waits for the body; raises the download's failure, as download would.
  std::string take();

private:
  std::string path_, body_;
  std::exception_ptr failed_;
  std::thread thread_;
};

}  // namespace yd
