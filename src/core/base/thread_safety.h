#pragma once
// Lock annotations that clang's -Wthread-safety checks (the fuzz build turns
// it on): a field names the mutex that guards it, a function the mutex it
// needs held, and the compiler proves every access holds it. Under gcc the
// macros are nothing. std::mutex carries no annotations in libstdc++, hence
// a thin mutex of our own and a scoped lock that a condition_variable_any
// can wait on.
#include <mutex>

#if defined(__clang__)
#define YD_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define YD_THREAD_ATTRIBUTE(x)
#endif

#define YD_CAPABILITY(x) YD_THREAD_ATTRIBUTE(capability(x))
#define YD_SCOPED_CAPABILITY YD_THREAD_ATTRIBUTE(scoped_lockable)
#define YD_GUARDED_BY(x) YD_THREAD_ATTRIBUTE(guarded_by(x))
#define YD_REQUIRES(...) YD_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define YD_EXCLUDES(...) YD_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define YD_ACQUIRE(...) YD_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define YD_RELEASE(...) YD_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

namespace yd {

class YD_CAPABILITY("mutex") guardMutex {
 public:
  void lock() YD_ACQUIRE() { m_.lock(); }
  void unlock() YD_RELEASE() { m_.unlock(); }

 private:
  std::mutex m_;
};

// Holds a guardMutex for its scope; a condition_variable_any may release
// and retake it while it waits.
class YD_SCOPED_CAPABILITY guardLock {
 public:
  explicit guardLock(guardMutex& m) YD_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~guardLock() YD_RELEASE() { m_.unlock(); }
  guardLock(const guardLock&) = delete;
  guardLock& operator=(const guardLock&) = delete;
  // For condition_variable_any alone.
  void lock() YD_ACQUIRE() { m_.lock(); }
  void unlock() YD_RELEASE() { m_.unlock(); }

 private:
  guardMutex& m_;
};

}  // namespace yd
