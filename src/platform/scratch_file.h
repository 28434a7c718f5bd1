#pragma once
// A file without a lasting name, for bytes a run writes once and reads back
// later in the same run: made in a folder of a patch server tree (on the
// tree's own drive, not in memory), and gone when it is closed, however the
// run ends, so that even a killed run leaves nothing in the tree.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace yd {

class treeFolder;

// Where a file system cannot make a file without a name, a scratch file has
// one for an instant; a run killed in that instant leaves it behind. This
// removes such files from `folder`.
void removeScratchLeftovers(const treeFolder& folder);

// The name such a scratch file has for that instant, in `folder`.
std::string scratchName(const treeFolder& folder, unsigned long process);

class scratchFile {
public:
  // Failures name `what`: the name it has on the drive, if any, says nothing.
  scratchFile(const treeFolder& folder, const std::string& what);
  ~scratchFile();
  scratchFile(const scratchFile&) = delete;
  scratchFile& operator=(const scratchFile&) = delete;

  void append(std::string_view data);
  // Reads up to n bytes at `offset`; fewer only at the end.
  std::string readAt(uint64_t offset, size_t n);
  uint64_t size() const { return size_; }
  const std::string& what() const { return what_; }

private:
  struct handle;
  std::unique_ptr<handle> h_;
  std::string what_;
  uint64_t size_ = 0;
};

}  // namespace yd
