#include "core/update/digests_ahead.h"

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/storage/file_md5.h"
#include "platform/files.h"

namespace yd {

namespace {

const char* const exeName = "Wow-64_Custom.exe";

// The digest, or "" when the file is missing, unreadable or behind a link
// (which the download then refuses).
std::string digestOf(const std::string& root, const std::string& path, std::string (*digest)(const std::string&)) {
  try {
    if (!root.empty()) refuseLinks(root, path);
    return digest(path);
  } catch (const failure&) {
    return "";
  }
}

std::future<std::string> readAhead(const std::string& root, const std::string& path,
                                   std::string (*digest)(const std::string&)) {
  return std::async(std::launch::async, digestOf, root, path, digest);
}

std::string take(std::future<std::string>& f) { return f.valid() ? f.get() : ""; }

}  // namespace

digestsAhead::digestsAhead(const std::string& root, bool game, bool launcher) {
  // MD5 and SHA-256 on a thread each: together they take as long as the slower.
  if (game) {
    gameMD5_ = readAhead(root, join(root, exeName), fileMD5);
    gameSHA256_ = readAhead(root, join(root, exeName), fileSHA256);
  }
  if (std::string self = exePath(); launcher && !self.empty()) launcherMD5_ = readAhead("", self, fileMD5);
}

digestsAhead::~digestsAhead() {
  for (auto* f : {&gameMD5_, &gameSHA256_, &launcherMD5_})
    if (f->valid()) f->wait();
}

fileDigests digestsAhead::game() {
  fileDigests d;
  d.md5 = take(gameMD5_);
  d.sha256 = take(gameSHA256_);
  return d;
}

std::string digestsAhead::launcherMD5() { return take(launcherMD5_); }

}  // namespace yd
