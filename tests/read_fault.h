#pragma once
// Makes the reads of one file fail with EIO, as a failing disk area does,
// beneath the platform's own file code (Linux: pread is interposed in the
// test program). The fault lasts while the object lives.
#include <string>

namespace yd::testing {

class readFault {
 public:
  explicit readFault(const std::string& path);
  ~readFault();
  readFault(const readFault&) = delete;
  readFault& operator=(const readFault&) = delete;
  // Reads that failed so far.
  static int failed();
};

// Makes the positioned writes of one file fail with ENOSPC, as a full disk
// does (Linux: pwrite is interposed likewise).
class diskFull {
 public:
  explicit diskFull(const std::string& path);
  ~diskFull();
  diskFull(const diskFull&) = delete;
  diskFull& operator=(const diskFull&) = delete;
};

}  // namespace yd::testing
