#pragma once
// The one failure type: its message is exactly the text the player sees.
#include <memory>
#include <stdexcept>
#include <string>

namespace yd {

class failure : public std::runtime_error {
public:
  explicit failure(const std::string& message)
      : std::runtime_error(message), text_(std::make_shared<const std::string>(message)) {}
  // The whole message: what() ends at a NUL that a path or a file brought in.
  const std::string& text() const { return *text_; }

private:
  std::shared_ptr<const std::string> text_;  // shared, so that copies cannot throw
};

// What a top that catches any exception shows: a failure's whole message.
inline std::string messageOf(const std::exception& e) {
  if (auto* f = dynamic_cast<const failure*>(&e)) return f->text();
  return e.what();
}

}  // namespace yd
