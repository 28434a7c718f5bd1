/*
 * Stores the result of a check as one line of JSON and later compares it with the folder. An empty
 * MD5 means no on both sides: the writer stores it when the executable cannot be vouched for, and
 * the reader returns it on any mismatch or error.
 */
#include "core/update/last_check.h"

#include <nlohmann/json.hpp>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/storage/build_info.h"
#include "core/storage/file_md5.h"
#include "platform/files.h"

namespace yd {

namespace {
const char* const exeName = "Wow-64_Custom.exe";
}  // namespace

void rememberCheck(const std::string& root, const std::string& build, const std::string& checkedExeMD5,
                   bool onDisk) {
  std::string exeMD5;
  try {
    refuseLinks(root, join(root, exeName));
    if (!checkedExeMD5.empty() && (onDisk || fileMD5(join(root, exeName)) == checkedExeMD5)) exeMD5 = checkedExeMD5;
  } catch (const failure&) {
    // No executable to vouch for: nothing may start offline.
  }
  // Written even when exeMD5 stayed empty, so an earlier record cannot go on allowing an offline
  // start.
  std::string path = join(root, lastCheckFileName);
  refuseLinks(root, path);
  writeFile(path, nlohmann::json{{"build", build}, {"exe_md5", exeMD5}}.dump() + "\n");
}

std::string checkedOffline(const std::string& root) noexcept {
  try {
    std::string path = join(root, lastCheckFileName);
    refuseLinks(root, path);
    std::string text;
    if (!readFileIfPresent(path, text, 4096)) return "";
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    // Malformed JSON parses to a discarded value, which is no object; a missing member reads as
    // null and fails is_string.
    if (!doc.is_object() || !doc["build"].is_string() || !doc["exe_md5"].is_string()) return "";
    std::string build = doc["build"].get<std::string>(), exeMD5 = doc["exe_md5"].get<std::string>();
    if (build.empty() || exeMD5.empty() || readBuildInfo(root).buildKey != build) return "";
    refuseLinks(root, join(root, exeName));
    return fileMD5(join(root, exeName)) == exeMD5 ? exeMD5 : "";
  } catch (...) {
    return "";
  }
}

}  // namespace yd
