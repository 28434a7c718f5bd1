#include "core/tools/prune.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/tools/build_history.h"
#include "core/tools/channel_folder.h"
#include "platform/files.h"
#include "platform/tree_dir.h"

namespace yd {
namespace {

bool isKeyName(const std::string& s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Manifests may spell a key in upper case, while the walk only accepts lower-case file names;
// without this a used file would look unused.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
  return s;
}

// A file publish writes into a keyed folder (xx/yy/KEY), or a temporary
// file a killed publish left there.
struct keyedFile {
  std::shared_ptr<const treeFolder> folder;
  std::string name, key;
  bool temp = false;
};

// The keyed files under `folder` of the tree. A link among the folders and
// files walked raises before anything is removed: prune removes only what is
// inside the tree.
std::vector<keyedFile> keyedFiles(const treeFolder& tree, const std::string& folder) {
  std::vector<keyedFile> out;
  std::optional<treeFolder> root = tree.find(folder);
  if (!root) return out;
  auto entries = [](const treeFolder& f, entryKind want) {
    std::vector<std::string> names;
    for (const std::string& name : f.list()) {
      entryKind k = f.kind(name);
      if (k == entryKind::link) throw f.linkFound(name);
      if (k == want) names.push_back(name);
    }
    return names;
  };
  for (const std::string& xx : entries(*root, entryKind::folder)) {
    if (xx.size() != 2) continue;
    std::optional<treeFolder> first = root->find(xx);
    if (!first) continue;  // gone meanwhile
    for (const std::string& yy : entries(*first, entryKind::folder)) {
      std::optional<treeFolder> found = yy.size() == 2 ? first->find(yy) : std::nullopt;
      if (!found) continue;
      auto second = std::make_shared<const treeFolder>(std::move(*found));
      for (const std::string& name : entries(*second, entryKind::file)) {
        std::string key = isTempFileName(name) ? name.substr(0, 32) : name;
        if (!isKeyName(key) || key.compare(0, 2, xx) != 0 || key.compare(2, 2, yy) != 0) continue;
        out.push_back({second, name, key, isTempFileName(name)});
      }
    }
  }
  return out;
}

}  // namespace

pruneOutcome pruneTree(const std::string& out, int keep, bool dryRun) {
  if (keep < 1) throw failure("prune keeps at least one build");
  pruneOutcome o;
  if (!isDirectory(out)) throw failure(out + " holds no published build (no launcher/manifest.json)");
  const treeFolder tree = treeFolder::openRoot(out, "prune");
  std::vector<pastBuild> history = readHistory(tree);
  Manifest current;
  bool hasCurrent = readCurrentManifest(tree, current);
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
  // Players are pre-loading the announced build: its files stay while it is.
  if (Manifest next; readNextManifest(tree, next)) use(next);
  for (size_t i = 0; i < history.size(); ++i) {
    const pastBuild& b = history[i];
    bool isCurrent = hasCurrent && b.serial == current.Serial && b.manifest.Build == current.Build;
    if (i < size_t(keep) || isCurrent) {
      use(b.manifest);
      o.kept.push_back(b.serial);
      historyKept.insert(b.path);
    }
  }

  // A channel's builds were all kept in its history from its first on.
  std::vector<std::pair<std::string, std::vector<pastBuild>>> channelHistories;
  for (const std::string& channel : treeChannels(tree)) {
    const std::string folder = channelFolder(channel);
    Manifest m;
    bool hasOwn = readCurrentManifest(tree, m, folder);
    if (hasOwn) use(m);
    if (Manifest next; readNextManifest(tree, next, folder)) use(next);
    std::vector<pastBuild> builds = readHistory(tree, folder);
    for (size_t i = 0; i < builds.size(); ++i) {
      if (i < size_t(keep) || (hasOwn && builds[i].serial == m.Serial && builds[i].manifest.Build == m.Build)) {
        use(builds[i].manifest);
        historyKept.insert(builds[i].path);
      }
    }
    channelHistories.emplace_back(folder, std::move(builds));
  }

  // Everything to remove is found first, so that a link anywhere in what
  // prune walks stops it before it removed a file.
  struct removal {
    std::shared_ptr<const treeFolder> folder;
    std::string name;
  };
  std::vector<removal> removals;
  auto drop = [&](const std::shared_ptr<const treeFolder>& folder, const std::string& name) {
    uint64_t size = folder->fileSize(name);
    removals.push_back({folder, name});
    o.removed.push_back({folder->relative(name), size});
    o.freed += size;
  };
  for (const keyedFile& f : keyedFiles(tree, "tpr/wow/data"))
    if (f.temp || !blobs.count(f.key)) drop(f.folder, f.name);
  for (const keyedFile& f : keyedFiles(tree, "tpr/wow/config"))
    if (f.temp || !configs.count(f.key)) drop(f.folder, f.name);
  auto dropHistory = [&](const std::vector<pastBuild>& builds, const std::string& folder) {
    std::shared_ptr<const treeFolder> historyFolder;
    for (const pastBuild& b : builds) {
      if (historyKept.count(b.path)) continue;
      if (!historyFolder) historyFolder = std::make_shared<const treeFolder>(tree.make(folder + "/history"));
      drop(historyFolder, baseName(b.path));
    }
  };
  dropHistory(history, "launcher");
  for (auto& [folder, builds] : channelHistories) dropHistory(builds, folder);
  if (!dryRun)
    for (const removal& r : removals) r.folder->remove(r.name);
  return o;
}

}  // namespace yd
