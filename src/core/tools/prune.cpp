#include "core/tools/prune.h"

#include <algorithm>
#include <set>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/tools/build_history.h"
#include "platform/files.h"

namespace yd {
namespace {

bool isKeyName(const std::string& s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
  return s;
}

// `relative`, '/'-separated, under `out` with the platform's separator.
std::string under(const std::string& out, const std::string& relative) {
  std::string path = out;
  size_t from = 0;
  for (size_t slash; (slash = relative.find('/', from)) != std::string::npos; from = slash + 1)
    path = join(path, relative.substr(from, slash - from));
  return join(path, relative.substr(from));
}

// Visits the files publish writes into a keyed folder (xx/yy/KEY) and the
// temporary files a killed publish left there, by path relative to `out`.
template <typename Visit>
void eachKeyedFile(const std::string& out, const std::string& folder, Visit visit) {
  const std::string root = under(out, folder);
  if (!isDirectory(root)) return;
  for (const std::string& xx : listFolder(root)) {
    if (xx.size() != 2 || !isDirectory(join(root, xx))) continue;
    for (const std::string& yy : listFolder(join(root, xx))) {
      if (yy.size() != 2 || !isDirectory(join(root, xx, yy))) continue;
      for (const std::string& name : listFolder(join(root, xx, yy))) {
        std::string key = isTempFileName(name) ? name.substr(0, 32) : name;
        if (!isKeyName(key) || key.compare(0, 2, xx) != 0 || key.compare(2, 2, yy) != 0) continue;
        visit(folder + "/" + xx + "/" + yy + "/" + name, key, isTempFileName(name));
      }
    }
  }
}

}  // namespace

pruneOutcome pruneTree(const std::string& out, int keep, bool dryRun) {
  if (keep < 1) throw failure("prune keeps at least one build");
  pruneOutcome o;
  std::vector<pastBuild> history = readHistory(out);
  Manifest current;
  bool hasCurrent = readCurrentManifest(out, current);
  if (!hasCurrent && history.empty()) throw failure(out + " holds no published build (no launcher/manifest.json)");
  // Builds published before the tree kept a history are unknown: their
  // files may be among the last `keep` builds' and must stay.
  if (history.size() < size_t(keep)) {
    o.note = "launcher/history holds " + std::to_string(history.size()) + " of the " + std::to_string(keep) +
             " builds to keep; older builds may still use the other files, so nothing is removed";
    for (const pastBuild& b : history) o.kept.push_back(b.serial);
    return o;
  }

  std::set<std::string> configs, blobs, historyKept;
  auto use = [&](const Manifest& m) {
    configs.insert(lower(m.Build));
    for (const Blob& b : m.Blobs) blobs.insert(lower(b.EKey));
  };
  if (hasCurrent) use(current);
  for (size_t i = 0; i < history.size(); ++i) {
    const pastBuild& b = history[i];
    bool isCurrent = hasCurrent && b.serial == current.Serial && b.manifest.Build == current.Build;
    if (i < size_t(keep) || isCurrent) {
      use(b.manifest);
      o.kept.push_back(b.serial);
      historyKept.insert(b.path);
    }
  }

  auto drop = [&](const std::string& relative) {
    std::string path = under(out, relative);
    uint64_t size = inputFile(path).size();
    if (!dryRun) removeFile(path);
    o.removed.push_back({relative, size});
    o.freed += size;
  };
  eachKeyedFile(out, "tpr/wow/data", [&](const std::string& rel, const std::string& key, bool temp) {
    if (temp || !blobs.count(key)) drop(rel);
  });
  eachKeyedFile(out, "tpr/wow/config", [&](const std::string& rel, const std::string& key, bool temp) {
    if (temp || !configs.count(key)) drop(rel);
  });
  for (const pastBuild& b : history)
    if (!historyKept.count(b.path)) drop("launcher/history/" + baseName(b.path));
  return o;
}

}  // namespace yd
