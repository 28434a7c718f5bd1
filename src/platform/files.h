#pragma once
// The file system as the launcher uses it. Every error is a yd::failure whose
// text is the operation, the path and the platform's own words.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yd {

class treeFolder;

enum class fileMode { data, executable };  // 0644 and 0755 where modes exist

// Reads a whole regular file: a folder, a pipe or a device is refused
// rather than waited on or read without end, and so is a file of more than
// `limit` bytes.
std::string readFile(const std::string& path, uint64_t limit = UINT64_MAX);
// Reads a whole file; false when it or one of its folders does not exist.
// Any other error raises.
bool readFileIfPresent(const std::string& path, std::string& out, uint64_t limit = UINT64_MAX);

// Fails when `path`, or a folder on the way to it from `root`, is a symbolic
// link, junction or other reparse point. The launcher writes, removes and
// copies nothing through such a link in the game folder: it could lead
// anywhere on the machine. `root` itself may be one; `path` must lie under
// it. Elements that do not exist yet are fine.
void refuseLinks(const std::string& root, const std::string& path);

// Replaces `path` whole: the bytes go to a temporary file in the same folder,
// which is flushed to disk and then renamed over the target, so an
// interruption never leaves half a file under the target's name.
void writeFile(const std::string& path, std::string_view data, fileMode mode = fileMode::data);

// Creates `path` for a secret: readable by its owner alone (0600 where modes
// exist), and never over an existing file (that raises). Flushed to disk;
// on any failure the new file is removed again.
void createSecretFile(const std::string& path, std::string_view data);

// True when a status query of `path` succeeds (a file or a folder alike).
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);

// The names of the entries of a folder, without "." and "..".
std::vector<std::string> listFolder(const std::string& path);

// Creates a folder and its missing parents (0755 where modes exist).
void makeDirs(const std::string& path);

// Makes the renames done in `folder` durable: its entries are flushed to
// disk (where a rename is not written through by itself). Several renames
// in one folder need one flush.
void syncFolder(const std::string& folder);

// Whether a commit flushes the target's folder at once, or leaves that to
// one syncFolder() after several renames in the same folder.
enum class folderSync { now, later };

// Renames, replacing an existing target where the platform allows it.
void renameFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);
// Removes a file and ignores every error.
void removeQuietly(const std::string& path) noexcept;

std::string absolutePath(const std::string& path);
// The running executable's full path, or "" when the platform cannot tell.
std::string exePath();
// The user's local cache folder, or "" when it cannot be determined.
std::string cacheDir();

// "<target>.<process>-<n>.partial": a temporary file's name, unique within
// the process and recognisable afterwards by isTempFileName.
std::string tempFileName(const std::string& target, unsigned long process);
// True for a base name that tempFileName makes, so that what a killed run
// left behind can be found and removed.
bool isTempFileName(const std::string& name);

// A new file written in pieces beside its target and renamed over it by
// commit(). Destroyed uncommitted, it removes itself. Its name starts with
// the target's name and ends in ".partial", so that leftovers of a killed
// run can be found and removed. Failures name the target, the file the
// player knows, not the temporary one. A target that is read-only is not
// replaced.
class tempFile {
public:
  tempFile(const std::string& target, fileMode mode);
  // The same for the entry `name` of a folder of a patch server tree
  // (tree_dir.h): made and renamed inside that folder whatever happens to
  // the path to it meanwhile.
  tempFile(const treeFolder& folder, const std::string& name, fileMode mode);
  ~tempFile();
  tempFile(const tempFile&) = delete;
  tempFile& operator=(const tempFile&) = delete;

  void write(std::string_view data);
  // Cuts the file back to `size` bytes and continues writing there.
  void truncate(uint64_t size);
  uint64_t size() const { return size_; }
  // Flushes the file to disk and closes it; nothing can be written after.
  void sync();
  // Syncs unless that was done, then renames over the target.
  void commit(folderSync folder = folderSync::now);
  const std::string& path() const { return path_; }

private:
  struct handle;
  std::unique_ptr<handle> h_;
  std::string target_, path_;
  uint64_t size_ = 0;
  bool committed_ = false;
};

// A file that a download fills at known offsets from several threads at
// once and that outlives a failed or killed run, so that the next run can
// keep what it holds. It gets its final name only through commitTo().
class stagingFile {
public:
  // Opens `path` for reading and writing, creating it when it is missing.
  explicit stagingFile(const std::string& path);
  ~stagingFile();
  stagingFile(const stagingFile&) = delete;
  stagingFile& operator=(const stagingFile&) = delete;

  // The size when it was opened.
  uint64_t openedSize() const { return opened_; }
  // Safe from several threads at once for ranges that do not overlap.
  void writeAt(uint64_t offset, std::string_view data);
  std::string readAt(uint64_t offset, size_t n);
  // Cuts or extends the file to exactly `size` bytes.
  void resize(uint64_t size);
  // Flushes to disk and closes; nothing can be written or read after.
  void sync();
  // Syncs unless that was done, then renames over `target`.
  void commitTo(const std::string& target, folderSync folder = folderSync::now);
  const std::string& path() const { return path_; }

private:
  struct handle;
  std::unique_ptr<handle> h_;
  std::string path_;
  uint64_t opened_ = 0;
};

// The bytes free for this user on the drive that holds `path`.
uint64_t freeSpace(const std::string& path);

// Reads pieces of a regular file without loading it whole (as readFile,
// anything else is refused).
class inputFile {
public:
  explicit inputFile(const std::string& path);
  ~inputFile();
  inputFile(const inputFile&) = delete;
  inputFile& operator=(const inputFile&) = delete;
  uint64_t size() const { return size_; }
  // Reads up to n bytes at `offset`; fewer only at the end of the file.
  std::string readAt(uint64_t offset, size_t n);

private:
  struct handle;
  std::unique_ptr<handle> h_;
  std::string path_;
  uint64_t size_ = 0;
};

}  // namespace yd
