/*
 * Counts the writers inside the gate under one mutex; closing raises a flag that nothing resets,
 * then waits for the count to reach zero.
 */
#include "core/update/client_writes.h"

namespace yd {

void writeGate::enter() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [this] { return !closing_; });
  ++writers_;
}

void writeGate::leave() {
  std::lock_guard lock(m_);
  --writers_;
  cv_.notify_all();
}

void writeGate::closeAndWait() {
  std::unique_lock lock(m_);
  closing_ = true;
  cv_.wait(lock, [this] { return writers_ == 0; });
}

writeGate& clientFileWrites() {
  static writeGate gate;
  return gate;
}

}  // namespace yd
