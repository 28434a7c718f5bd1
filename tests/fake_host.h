#pragma once
// A web-view host without a window: it records what the program does to the
// page and runs dispatched functions in order, either from its own message
// loop (run) or when a test drains the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webview.h"

namespace yd::testing {

// What reached the page; shared with the test so that it outlives the host.
struct pageLog {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> scripts;  // evaluated, in order
  std::vector<std::string> initScripts;
  std::string html;
  std::atomic<bool> destroyed{false};

  std::vector<std::string> evaluated() {
    std::lock_guard lock(m);
    return scripts;
  }
  // Waits until an evaluated script starts with `prefix`; returns it.
  std::string waitFor(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m);
    std::string found;
    cv.wait_for(lock, limit, [&] {
      for (auto& s : scripts)
        if (s.rfind(prefix, 0) == 0) return found = s, true;
      return false;
    });
    return found;
  }
  // The settle call for promise `id`: "true,<json>" or "false,<json>".
  std::string answer(int id) {
    std::string prefix = "window.__yd.settle(" + std::to_string(id) + ",";
    std::string js = waitFor(prefix);
    return js.empty() ? "(no answer)" : js.substr(prefix.size(), js.size() - prefix.size() - 1);
  }
  // Waits until n evaluated scripts start with `prefix`.
  bool waitCount(const std::string& prefix, size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return countLocked(prefix) >= n; });
  }
  size_t count(const std::string& prefix) {
    std::lock_guard lock(m);
    return countLocked(prefix);
  }

private:
  size_t countLocked(const std::string& prefix) {
    size_t n = 0;
    for (auto& s : scripts) n += s.rfind(prefix, 0) == 0;
    return n;
  }
};

class fakeHost : public webview {
public:
  explicit fakeHost(std::shared_ptr<pageLog> log) : log_(std::move(log)) {}
  ~fakeHost() override {
    std::lock_guard lock(log_->m);
    log_->destroyed = true;
    log_->cv.notify_all();
  }

  void* nativeHandle() override { return this; }
  void addInitScript(const std::string& js) override {
    std::lock_guard lock(log_->m);
    log_->initScripts.push_back(js);
  }
  void onMessage(std::function<void(const std::string&)> handler) override { handler_ = std::move(handler); }
  void setHtml(const std::string& html) override {
    std::lock_guard lock(log_->m);
    log_->html = html;
  }
  void evalScript(const std::string& js) override {
    std::lock_guard lock(log_->m);
    log_->scripts.push_back(js);
    log_->cv.notify_all();
  }
  void dispatch(std::function<void()> fn) override {
    std::lock_guard lock(m_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void run() override {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return terminated_ || !queue_.empty(); });
        if (terminated_) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  void terminate() override {
    std::lock_guard lock(m_);
    terminated_ = true;
    cv_.notify_all();
  }

  // Runs what is queued, on the calling thread, as the loop would.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(m_);
        if (queue_.empty() || terminated_) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  // The page posts a message; like a real engine, the host hands it over on
  // the window thread.
  void post(const std::string& message) {
    dispatch([this, message] { handler_(message); });
  }
  bool terminated() {
    std::lock_guard lock(m_);
    return terminated_;
  }

private:
  std::shared_ptr<pageLog> log_;
  std::function<void(const std::string&)> handler_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool terminated_ = false;
};

// A page call message as the init script writes it.
inline std::string pageMessage(int id, const std::string& name, const std::string& argsJson = "[]") {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"args\":" + argsJson + "}";
}

}  // namespace yd::testing
