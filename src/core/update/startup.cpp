#include "core/update/startup.h"

#include <nlohmann/json.hpp>
#include <type_traits>

#include "core/base/json_read.h"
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

namespace {

// Reads launcher.json's members in document order, as they stand in the file:
// keys are matched to `name` without regard to case, a later match overrides
// an earlier one, and a match whose value is neither a string nor null spoils
// the whole file for that setting, also when a later duplicate would hide it.
// Nothing is kept but that one text, and nesting is limited like every
// outside document's.
class textMemberReader : public nlohmann::json_sax<nlohmann::json> {
public:
  explicit textMemberReader(std::string name) : name_(std::move(name)) {}
  bool ok() const { return objectSeen_ && !spoiled_; }
  const std::string& folder() const { return folder_; }

  bool null() override { return scalar([this] { folder_.clear(); }); }
  bool boolean(bool) override { return scalar(nullptr); }
  bool number_integer(number_integer_t) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool string(string_t& s) override {
    return scalar([this, &s] { folder_ = s; });
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return depth_ == 0 ? spoil() : open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) matches_ = equalsIgnoringCase(k, name_);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return spoil();
  }

private:
  bool spoil() {
    spoiled_ = true;
    return false;
  }
  // A value outside any object is no settings file; one of a member that
  // does not match is ignored; a matching member takes text or null only.
  template <typename F>
  bool scalar(F take) {
    if (depth_ == 0) return spoil();
    if (depth_ > 1 || !matches_) return true;
    if constexpr (std::is_null_pointer_v<F>) {
      return spoil();
    } else {
      take();
      return true;
    }
  }
  bool open() {
    if (depth_ == 0) objectSeen_ = true;
    if (depth_ == 1 && matches_) return spoil();
    return ++depth_ <= jsonDepthLimit || spoil();
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool matches_ = false, objectSeen_ = false, spoiled_ = false;
  std::string name_, folder_;
};

std::string readTextMember(const std::string& cfgPath, const std::string& name) {
  std::string text;
  try {
    text = readFile(cfgPath);
  } catch (const std::exception&) {
    return "";
  }
  textMemberReader reader(name);
  if (!nlohmann::json::sax_parse(text, &reader) || !reader.ok()) return "";
  return reader.folder();
}

}  // namespace

std::string readGameFolder(const std::string& cfgPath) { return readTextMember(cfgPath, "game_folder"); }

std::string readDownloadLimit(const std::string& cfgPath) { return readTextMember(cfgPath, "download_limit"); }

std::string readChannel(const std::string& cfgPath) { return readTextMember(cfgPath, "channel"); }

std::string launcherConfigText(const std::string& folder, const std::string& downloadLimit,
                               const std::string& channel) {
  std::string text = "{\"game_folder\":" + jsonString(folder);
  if (!downloadLimit.empty()) text += ",\"download_limit\":" + jsonString(downloadLimit);
  if (!channel.empty()) text += ",\"channel\":" + jsonString(channel);
  return text + "}";
}

void writeGameFolder(const std::string& cfgPath, const std::string& folder) {
  writeFile(cfgPath, launcherConfigText(folder, readDownloadLimit(cfgPath), readChannel(cfgPath)), fileMode::data);
}

void writeDownloadLimit(const std::string& cfgPath, const std::string& limit) {
  writeFile(cfgPath, launcherConfigText(readGameFolder(cfgPath), limit, readChannel(cfgPath)), fileMode::data);
}

void writeChannel(const std::string& cfgPath, const std::string& channel) {
  writeFile(cfgPath, launcherConfigText(readGameFolder(cfgPath), readDownloadLimit(cfgPath), channel),
            fileMode::data);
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
  s.downloadLimit = readDownloadLimit(s.cfgPath);
  s.channel = readChannel(s.cfgPath);
  s.restore = !s.args.empty() && s.args[0] == "restore";
  return s;
}

}  // namespace yd
