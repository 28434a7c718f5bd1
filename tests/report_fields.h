#pragma once
// Reads the reports that test children write: fields that each
// end in a NUL, a list being its length followed by its items.
#include <string>
#include <vector>

#include "core/base/failure.h"

namespace yd::testing {

class reportFields {
 public:
  reportFields(const std::string& data, const std::string& what) {
    for (size_t at = 0; at < data.size();) {
      size_t end = data.find('\0', at);
      if (end == std::string::npos) throw failure("unterminated field in " + what);
      fields_.push_back(data.substr(at, end - at));
      at = end + 1;
    }
  }
  std::string next() { return fields_.at(i_++); }
  std::vector<std::string> list() {
    std::vector<std::string> items(std::stoul(next()));
    for (std::string& item : items) item = next();
    return items;
  }

 private:
  std::vector<std::string> fields_;
  size_t i_ = 0;
};

}  // namespace yd::testing
