#include "core/storage/backup.h"

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "platform/files.h"

namespace yd {
namespace {

const char* const backupSuffix = ".launcher-backup";

}  // namespace

void backup(const std::string& p) {
  std::string copy = p + backupSuffix;
  if (fileExists(copy)) return;
  writeFile(copy, readFile(p), fileMode::data);
}

void restore(const std::string& root) {
  for (const std::string& path : {join(root, ".build.info"), join(root, "Data", "data", "shmem")}) {
    std::string saved;
    try {
      saved = readFile(path + backupSuffix);
    } catch (const failure&) {
      throw failure("no backup of " + path + " (the launcher never changed this client)");
    }
    writeFile(path, saved, fileMode::data);
  }
}

}  // namespace yd
