#pragma once
// The one failure type: its message is exactly the text the player sees.
#include <stdexcept>
#include <string>

namespace yd {

class failure : public std::runtime_error {
public:
  explicit failure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace yd
