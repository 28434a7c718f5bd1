/*
 * Files manifest documents under a name made from the build's serial and kind, and turns such
 * files back into decoded builds. Reading reverses writing: the serial is parsed out of the name,
 * a signed document loses its head, and the remainder is decoded. A name that does not fit is
 * skipped, but a fitting name with undecodable content raises, so callers get a complete list or a
 * failure. The manifest in the launcher folder goes through the same decoding.
 */
#include "core/tools/build_history.h"

#include <algorithm>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "platform/files.h"

namespace yd {
namespace {

const std::string signedMagic = "yarrowdune signed manifest 1\n";

// The serial in a history file's name, or -1 for any other name.
int64_t serialOf(const std::string& name, std::string& kind) {
  size_t dot = name.find('.');
  // At most 18 digits keep n below 10^18, which int64_t holds without overflow. The kind runs from
  // the first dot, so "12.json.tmp" yields ".json.tmp" and is refused.
  if (dot == 0 || dot == std::string::npos || dot > 18) return -1;
  kind = name.substr(dot);
  if (kind != ".signed" && kind != ".json") return -1;
  int64_t n = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

Manifest decodeDocument(const std::string& path, const std::string& document) {
  try {
    return decodeManifest(manifestBytes(document));
  } catch (const std::exception& e) {
    throw failure("cannot read the manifest " + path + " (" + messageOf(e) + ")");
  }
}

}  // namespace

std::string historyDir(const std::string& out) { return join(out, "launcher", "history"); }

void keepInHistory(const std::string& out, int64_t serial, const std::string& document, bool isSigned) {
  makeDirs(historyDir(out));
  writeFile(join(historyDir(out), std::to_string(serial) + (isSigned ? ".signed" : ".json")), document);
}

std::string manifestBytes(const std::string& document) {
  if (document.compare(0, signedMagic.size(), signedMagic) != 0) return document;
  // The head ends at the first empty line; adding 2 steps over both line feeds, so "...\n\n{"
  // leaves "{".
  size_t body = document.find("\n\n");
  if (body == std::string::npos) throw failure("a signed manifest without its empty line");
  return document.substr(body + 2);
}

std::vector<pastBuild> readHistory(const std::string& out) {
  std::vector<pastBuild> builds;
  const std::string dir = historyDir(out);
  if (!isDirectory(dir)) return builds;
  for (const std::string& name : listFolder(dir)) {
    std::string kind;
    int64_t serial = serialOf(name, kind);
    if (serial < 0) continue;  // a temporary file or the operator's own
    std::string path = join(dir, name);
    builds.push_back({serial, path, decodeDocument(path, readFile(path))});
  }
  // The path settles equal serials, putting 7.json before 7.signed whatever order the folder was
  // listed in.
  std::sort(builds.begin(), builds.end(), [](const pastBuild& a, const pastBuild& b) {
    return a.serial != b.serial ? a.serial > b.serial : a.path < b.path;
  });
  return builds;
}

bool readCurrentManifest(const std::string& out, Manifest& m) {
  for (const char* name : {"manifest.signed", "manifest.json"}) {
    std::string path = join(out, "launcher", name), text;
    if (!readFileIfPresent(path, text)) continue;
    m = decodeDocument(path, text);
    return true;
  }
  return false;
}

}  // namespace yd
