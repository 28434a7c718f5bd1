#include "core/storage/build_info.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "platform/files.h"

namespace yd {
namespace {

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t end = text.find(at);
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

// The first header field that is `name` followed by "!", whatever type tag
// comes after; npos when there is none.
size_t column(const std::vector<std::string_view>& header, std::string_view name) {
  for (size_t i = 0; i < header.size(); ++i) {
    std::string_view f = header[i];
    if (f.size() > name.size() && f.substr(0, name.size()) == name && f[name.size()] == '!') return i;
  }
  return std::string_view::npos;
}

}  // namespace

buildInfo readBuildInfo(const std::string& root) {
  std::string raw;
  try {
    raw = readFile(join(root, ".build.info"));
  } catch (const failure&) {
    throw failure("no .build.info here: put Launcher.exe in the World of Warcraft folder");
  }
  std::string text = raw;
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  std::vector<std::string_view> lines = split(text, '\n');

  std::vector<std::string_view> header = split(lines[0], '|');
  size_t active = column(header, "Active");
  size_t key = column(header, "Build Key");
  size_t version = column(header, "Version");
  if (active == std::string_view::npos || key == std::string_view::npos || version == std::string_view::npos) {
    throw failure("unexpected .build.info");
  }
  size_t needed = std::max({active, key, version}) + 1;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string_view> row = split(lines[i], '|');
    if (row.size() < needed || row[active] != "1") continue;
    return buildInfo{std::move(raw), std::string(row[key]), std::string(row[version])};
  }
  throw failure("no active build in .build.info");
}

namespace {
// Where the active row's Build Key field starts in `raw`, or npos. Carriage
// returns are ignored for parsing, and they never stand between fields, so
// counting separators on the raw line finds the same field.
size_t activeKeyField(const std::string& raw) {
  std::string text = raw;
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  std::vector<std::string_view> lines = split(text, '\n');
  std::vector<std::string_view> header = split(lines[0], '|');
  size_t active = column(header, "Active"), key = column(header, "Build Key"), version = column(header, "Version");
  if (active == std::string_view::npos || key == std::string_view::npos || version == std::string_view::npos)
    return std::string_view::npos;
  size_t needed = std::max({active, key, version}) + 1;
  size_t lineStart = raw.find('\n');
  for (size_t i = 1; i < lines.size() && lineStart != std::string::npos; ++i) {
    ++lineStart;
    std::vector<std::string_view> row = split(lines[i], '|');
    if (row.size() >= needed && row[active] == "1") {
      size_t at = lineStart;
      for (size_t k = 0; k < key; ++k) at = raw.find('|', at) + 1;
      return at;
    }
    lineStart = raw.find('\n', lineStart);
  }
  return std::string_view::npos;
}
}  // namespace

std::string switchBuildKey(const buildInfo& info, const std::string& key) {
  // An empty key cannot be searched for, and one with a carriage return
  // inside its field does not stand in the file as read: then the active
  // row's field itself is replaced, so that the switch never silently does
  // nothing.
  if (info.buildKey.empty() || info.raw.find(info.buildKey) == std::string::npos) {
    std::string out = info.raw;
    size_t at = activeKeyField(out);
    if (at == std::string::npos) return out;
    size_t end = std::min(out.find('|', at), out.find('\n', at));
    if (end == std::string::npos) end = out.size();
    if (end > at && end < out.size() && out[end] == '\n' && out[end - 1] == '\r') --end;  // the line's own CR stays
    out.replace(at, end - at, key);
    return out;
  }
  std::string out;
  size_t from = 0;
  for (size_t hit; (hit = info.raw.find(info.buildKey, from)) != std::string::npos; from = hit + info.buildKey.size()) {
    out.append(info.raw, from, hit - from);
    out += key;
  }
  out.append(info.raw, from, std::string::npos);
  return out;
}

bool configExists(const std::string& root, const std::string& key) {
  if (key.size() < 4) return false;  // cannot form the path; no such config
  return fileExists(join(root, "Data", "config", key.substr(0, 2), key.substr(2, 2), key));
}

}  // namespace yd
