#include "core/update/startup.h"

#include <nlohmann/json.hpp>

#include "core/base/json_text.h"
#include "core/base/paths.h"
#include "platform/files.h"

namespace yd {

std::string exeDir() {
  std::string exe = exePath();
  if (exe.empty()) return ".";
  std::string dir = dirName(exe);
  return dir.empty() ? "." : dir;
}

std::string readGameFolder(const std::string& cfgPath) {
  try {
    // Document order decides between keys that differ only in case.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(readFile(cfgPath));
    if (!doc.is_object()) return "";
    std::string folder;
    // Keys are matched without regard to case; as with any decoder that fills
    // one field, a later matching key overrides an earlier one.
    for (auto& [key, value] : doc.items()) {
      if (!equalsIgnoringCase(key, "game_folder")) continue;
      if (value.is_null()) {
        folder.clear();
      } else if (value.is_string()) {
        folder = value.get<std::string>();
      } else {
        return "";
      }
    }
    return folder;
  } catch (const std::exception&) {
    return "";
  }
}

std::string launcherConfigText(const std::string& folder) {
  return "{\"game_folder\":" + jsonString(folder) + "}";
}

void writeGameFolder(const std::string& cfgPath, const std::string& folder) {
  writeFile(cfgPath, launcherConfigText(folder), fileMode::data);
}

startup settle(const std::vector<std::string>& args, const std::string& exeFolder) {
  startup s;
  s.root = exeFolder;
  s.args = args;
  if (s.args.size() >= 2 && s.args[0] == "--dir") {
    s.root = s.args[1];
    s.args.erase(s.args.begin(), s.args.begin() + 2);
    s.test = true;
  }
  s.cfgPath = join(exeFolder, "launcher.json");
  if (!s.test) {
    std::string saved = readGameFolder(s.cfgPath);
    if (!saved.empty()) s.root = saved;
  }
  s.restore = !s.args.empty() && s.args[0] == "restore";
  return s;
}

}  // namespace yd
