/*
 * Stores the manifest documents of a tree's builds and reads them back. A file in a history folder
 * counts by its name alone, which serialOf judges, while every stored text, signed or plain,
 * passes through decodeDocument and manifestBytes, so past, current and announced builds are read
 * alike. The readers take a missing folder as nothing published; keepInHistory is the one function
 * here that makes a folder.
 */
#include "core/tools/build_history.h"

#include <algorithm>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "platform/files.h"
#include "platform/tree_dir.h"

namespace yd {
namespace {

// Both forms of the signed manifest: 1, and 2 for manifests signed through their digest.
const std::string signedMagic = "yarrowdune signed manifest ";

// The serial in a history file's name, or -1 for any other name.
int64_t serialOf(const std::string& name, std::string& kind) {
  // The first dot splits the name, so "12.signed" has the kind ".signed", while "12.signed.tmp"
  // has ".signed.tmp" and is refused below.
  size_t dot = name.find('.');
  // Eighteen digits stay below 10^18, so the sum in the loop cannot overflow an int64_t.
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

// Adds the path to whatever manifestBytes or decodeManifest throws, since neither is told which
// file the text came from.
Manifest decodeDocument(const std::string& path, const std::string& document) {
  try {
    return decodeManifest(manifestBytes(document));
  } catch (const std::exception& e) {
    throw failure("cannot read the manifest " + path + " (" + messageOf(e) + ")");
  }
}

}  // namespace

void keepInHistory(const treeFolder& tree, int64_t serial, const std::string& document, bool isSigned,
                   const std::string& folder) {
  // isSigned picks the extension alone; on reading, manifestBytes tells the two forms apart by the
  // text itself.
  tree.make(folder + "/history").write(std::to_string(serial) + (isSigned ? ".signed" : ".json"), document);
}

std::string manifestBytes(const std::string& document) {
  // A document shorter than the magic compares unequal as well and passes through as plain text.
  if (document.compare(0, signedMagic.size(), signedMagic) != 0) return document;
  // The first empty line ends the head, so later ones stay part of the body: found at offset 120,
  // the body starts at 122.
  size_t body = document.find("\n\n");
  if (body == std::string::npos) throw failure("a signed manifest without its empty line");
  return document.substr(body + 2);
}

std::vector<pastBuild> readHistory(const treeFolder& tree, const std::string& folder) {
  std::vector<pastBuild> builds;
  std::optional<treeFolder> dir = tree.find(folder);
  if (dir) dir = dir->find("history");
  if (!dir) return builds;
  for (const std::string& name : dir->list()) {
    std::string kind;
    int64_t serial = serialOf(name, kind);
    if (serial < 0) continue;  // a temporary file or the operator's own
    std::string path = dir->path(name), text;
    if (!dir->read(name, text)) continue;  // gone meanwhile
    builds.push_back({serial, path, decodeDocument(path, text)});
  }
  std::sort(builds.begin(), builds.end(), [](const pastBuild& a, const pastBuild& b) {
    // 12.json and 12.signed share a serial; the path then settles their order, whatever order list
    // gives.
    return a.serial != b.serial ? a.serial > b.serial : a.path < b.path;
  });
  return builds;
}

int64_t serialAfterHistory(const treeFolder& tree, const std::string& folder) {
  std::optional<treeFolder> dir = tree.find(folder);
  if (dir) dir = dir->find("history");
  int64_t last = 0;
  std::string kind;
  // Names that are no history file give -1, which max ignores: 7.json, 12.signed and notes.txt
  // give 13. No file is opened, so a damaged one still uses up its serial.
  for (const std::string& name : dir ? dir->list() : std::vector<std::string>{}) {
    last = std::max(last, serialOf(name, kind));
  }
  return last + 1;
}

namespace {

bool readDocumentOf(const treeFolder& tree, Manifest& m, const std::string& folder, const char* signedName,
                    const char* plainName) {
  std::optional<treeFolder> launcher = tree.find(folder);
  if (!launcher) return false;
  // The plain document is tried only when the signed one is not there to read; a signed one that
  // does not decode raises instead of falling back.
  for (const char* name : {signedName, plainName}) {
    std::string text;
    if (!launcher->read(name, text)) continue;
    m = decodeDocument(launcher->path(name), text);
    return true;
  }
  return false;
}

}  // namespace

bool readCurrentManifest(const treeFolder& tree, Manifest& m, const std::string& folder) {
  return readDocumentOf(tree, m, folder, "manifest.signed", "manifest.json");
}

bool readNextManifest(const treeFolder& tree, Manifest& m, const std::string& folder) {
  return readDocumentOf(tree, m, folder, "next.signed", "next.json");
}

void withdrawNext(const treeFolder& tree, const std::string& folder) {
  std::optional<treeFolder> launcher = tree.find(folder);
  if (!launcher) return;
  for (const char* name : {"next.signed", "next.json"})
    if (launcher->kind(name) != entryKind::missing) launcher->remove(name);
  // Only regular files go here; a folder or link under one of these names stays.
  if (std::optional<treeFolder> waiting = launcher->find("next"))
    for (const char* name : {"Wow-64_Custom.exe", "Launcher.exe"})
      if (waiting->kind(name) == entryKind::file) waiting->remove(name);
}

}  // namespace yd
