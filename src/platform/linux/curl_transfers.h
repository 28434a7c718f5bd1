#pragma once
// The process's one libcurl multi handle and the thread that drives it:
// libcurl multiplexes HTTP/2 streams only over the connections of one multi
// handle. A caller hands over an easy handle and waits on its own thread,
// where it takes the head and the body from a small queue, so that what it
// does with them (hashing, writing) stays on its own thread; a full queue
// pauses the transfer instead of growing.
#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace yd {

// One easy handle's run, shared by its caller and the transfer thread. The
// easy handle's callbacks (on the transfer thread) call headComplete and
// bodyData.
struct curlTransfer {
  CURL* handle = nullptr;
  char errorText[CURL_ERROR_SIZE] = "";
  CURLcode rc = CURLE_OK;  // the result, once runCurlTransfer has returned

  // The final head is complete: the caller's onHead may look at it now. The
  // transfer thread leaves it alone from here on.
  void headComplete();
  // The write callback's answer for these bytes: queued, or a pause while
  // the queue is full (libcurl hands them over again once resumed), or 0
  // when the caller wants no more.
  size_t bodyData(const char* data, size_t n);

  // Between the caller and the transfer thread, under m.
  std::mutex m;
  std::condition_variable changed;
  bool headReady = false;
  bool refused = false;  // the caller wants no more of the body
  std::deque<std::string> chunks;
  size_t queued = 0;      // bytes in chunks
  bool paused = false;    // the transfer waits for room in the queue
  bool finished = false;  // out of the multi handle: rc is set
  bool running = false;   // in the multi handle (transfer thread only)
};

// Runs `t` to its end and returns whether onHead declined the body. onHead,
// once the head is complete, and onBody, for each piece of the body, run
// on the calling thread; an exception from either stops the transfer and is
// passed on. When the transfer thread cannot start, rc is CURLE_FAILED_INIT.
bool runCurlTransfer(curlTransfer& t, const std::function<bool()>& onHead,
                     const std::function<void(std::string_view)>& onBody);

}  // namespace yd
