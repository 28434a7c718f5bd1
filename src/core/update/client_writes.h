#pragma once
// Closing the launcher must never leave client files half-written. The update
// holds a `writingClientFiles` scope around the steps that write client files
// (not around downloads); closing waits for the scope to end and lets no new
// one begin, so a close during a download ends at once.
#include <condition_variable>
#include <mutex>

namespace yd {

class writeGate {
public:
  // Blocks for good once closing has begun: the process is about to end and
  // must not start a write it cannot finish.
  void enter();
  void leave();
  // Waits until no write is in progress and closes the gate.
  void closeAndWait();

private:
  std::mutex m_;
  std::condition_variable cv_;
  int writers_ = 0;
  bool closing_ = false;
};

// The process-wide gate that the update and the window's close share.
writeGate& clientFileWrites();

class writingClientFiles {
public:
  explicit writingClientFiles(writeGate& gate = clientFileWrites()) : gate_(gate) { gate_.enter(); }
  ~writingClientFiles() { gate_.leave(); }
  writingClientFiles(const writingClientFiles&) = delete;
  writingClientFiles& operator=(const writingClientFiles&) = delete;

private:
  writeGate& gate_;
};

}  // namespace yd
