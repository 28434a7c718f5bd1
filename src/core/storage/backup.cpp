#include "core/storage/backup.h"

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "platform/files.h"

namespace yd {
namespace {

const char* const backupSuffix = ".launcher-backup";

}  // namespace

std::string backupPath(const std::string& p) { return p + backupSuffix; }

void backup(const std::string& p) {
  std::string copy = backupPath(p);
  if (fileExists(copy)) return;
  writeFile(copy, readFile(p), fileMode::data);
}

void restore(const std::string& root) {
  for (const std::string& path : {join(root, ".build.info"), join(root, "Data", "data", "shmem")}) {
    // A linked backup would copy its target into the client, and a linked
    // client file would send the write elsewhere.
    refuseLinks(root, backupPath(path));
    refuseLinks(root, path);
    std::string saved;
    try {
      saved = readFile(backupPath(path));
    } catch (const failure&) {
      throw failure("no backup of " + path + " (the launcher never changed this client)");
    }
    writeFile(path, saved, fileMode::data);
  }
}

}  // namespace yd
