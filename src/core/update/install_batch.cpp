/*
 * Gathers an update's files in one list, which commit() walks twice: a parallel flush, then
 * renames on the calling thread. An entry either owns a temporary file or borrows the caller's
 * staging file, and both passes tell them apart by whether `file` is set. A borrowed staging file
 * must therefore outlive commit().
 */
#include "core/update/install_batch.h"

#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/paths.h"

namespace yd {

tempFile& installBatch::file(const std::string& target) {
  entries_.push_back({std::make_unique<tempFile>(target, fileMode::data), nullptr, target, true});
  // The reference survives later additions: when the vector grows it moves the unique_ptr, not the
  // tempFile behind it.
  return *entries_.back().file;
}

void installBatch::add(stagingFile& staged, const std::string& target) {
  entries_.push_back({nullptr, &staged, target, true});
}

tempFile& installBatch::held(const std::string& target) {
  entries_.push_back({std::make_unique<tempFile>(target, fileMode::data), nullptr, target, false});
  return *entries_.back().file;
}

void installBatch::commit() {
  // One thread a file, this one included; the first failure in the order
  // of the files is the one raised, once every flush has ended.
  std::vector<std::exception_ptr> failed(entries_.size());
  // An exception leaving a thread would end the process, so each flush stores its own in slot k,
  // which no other thread touches.
  auto flush = [&](size_t k) {
    try {
      if (entries_[k].file)
        entries_[k].file->sync();
      else
        entries_[k].staged->sync();
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
  {
    std::vector<std::thread> threads;
    // Declared after `threads` and so destroyed first: if starting a thread throws, those already
    // running are still joined.
    struct joiner {
      std::vector<std::thread>& t;
      ~joiner() {
        for (std::thread& th : t) th.join();
      }
    } join{threads};
    for (size_t k = 1; k < entries_.size(); ++k) threads.emplace_back(flush, k);
    if (!entries_.empty()) flush(0);
  }
  // Raised before the first rename, so a failed flush leaves every target untouched.
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);

  std::set<std::string> folders;
  for (entry& e : entries_) {
    if (!e.renamed) continue;
    if (e.file)
      e.file->commit(folderSync::later);
    else
      e.staged->commitTo(e.target, folderSync::later);
    folders.insert(dirName(e.target));
  }
  for (const std::string& folder : folders) syncFolder(folder);
}

}  // namespace yd
