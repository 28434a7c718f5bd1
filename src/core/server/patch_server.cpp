#include "core/server/patch_server.h"

#include <thread>

#include "core/base/build_settings.h"
#include "core/base/failure.h"
#include "core/server/status_text.h"
#include "platform/http.h"

namespace yd {

std::chrono::milliseconds exchangeLimit = std::chrono::seconds(600);
std::chrono::milliseconds retryPause = std::chrono::seconds(2);

namespace {

class stringSink : public byteSink {
 public:
  explicit stringSink(std::string& s) : s_(s) {}
  void begin() override { s_.clear(); }
  void write(std::string_view chunk) override { s_.append(chunk); }

 private:
  std::string& s_;
};

// One attempt: the code path under get and both downloads.
std::string attempt(const std::string& path, tracker* t, byteSink& sink) {
  sink.begin();
  std::string statusError;
  bool answered = false;
  int64_t got = 0;  // what this attempt counted into the tracker
  auto onHead = [&](const httpHead& head) {
    answered = true;
    if (head.status != 200) {
      statusError = statusText(head.status, head.reason);
      return false;
    }
    // A total the owner set stays as it is; a declared length only fills in an unknown one.
    if (t && t->total == 0 && head.length && *head.length > 0) t->total = *head.length;
    return true;
  };
  auto onBody = [&](std::string_view chunk) {
    sink.write(chunk);
    if (t) {
      t->add(int64_t(chunk.size()));
      got += int64_t(chunk.size());
    }
  };
  std::string err;
  try {
    err = httpGet(server + path, exchangeLimit, onHead, onBody);
  } catch (...) {
    if (t) t->add(-got);
    throw;
  }
  if (!err.empty()) {
    if (t) t->add(-got);
    return err;
  }
  // An exchange without a final head has no body to trust.
  if (!answered) return "no final response from the server";
  return statusError;
}

}  // namespace

std::string get(const std::string& path, tracker* t, std::string& body) {
  stringSink sink(body);
  return attempt(path, t, sink);
}

void download(const std::string& path, tracker* t, byteSink& sink) {
  std::string lastErr;
  for (int i = 0; i < 3; ++i) {
    lastErr = attempt(path, t, sink);
    if (lastErr.empty()) return;
    std::this_thread::sleep_for(retryPause);
  }
  throw failure("cannot download " + path + ": " + lastErr + " (is the server up?)");
}

std::string download(const std::string& path, tracker* t) {
  std::string body;
  stringSink sink(body);
  download(path, t, sink);
  return body;
}

}  // namespace yd
