#pragma once
// Records what reaches the `progress` hook while a test runs, and puts the
// hook back afterwards.
#include <string>
#include <utility>
#include <vector>

#include "core/base/status.h"

namespace yd::testing {

class progressCapture {
 public:
  progressCapture() : saved_(progress) {
    progress = [this](const std::string& text, double pct) { lines.emplace_back(text, pct); };
  }
  ~progressCapture() { progress = saved_; }
  progressCapture(const progressCapture&) = delete;
  progressCapture& operator=(const progressCapture&) = delete;

  std::vector<std::pair<std::string, double>> lines;

 private:
  std::function<void(const std::string&, double)> saved_;
};

}  // namespace yd::testing
