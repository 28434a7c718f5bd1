#pragma once
// The files an update installs before it switches the client over. Flushed
// to disk one after another, each file's flush waits for a journal commit of
// its own; flushed at once, the file system commits them together. So every
// file is first written beside its target, then all are flushed at once,
// then renamed over their targets in the order they were added, and each
// folder flushed once: everything is on disk, under its name, before the
// caller's next step.
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace yd {

class installBatch {
public:
  // A new file for `target`, renamed over it by commit().
  tempFile& file(const std::string& target);
  // A staging file renamed over `target` by commit().
  void add(stagingFile& staged, const std::string& target);
  // A new file for `target` that is only flushed with the others: the caller
  // commits it after commit(), as a switch of its own.
  tempFile& held(const std::string& target);

  // Flushes every file at once, then renames and flushes the folders.
  void commit();

private:
  struct entry {
    std::unique_ptr<tempFile> file;
    stagingFile* staged = nullptr;
    std::string target;
    bool renamed = true;  // false: held for the caller
  };
  std::vector<entry> entries_;
};

}  // namespace yd
