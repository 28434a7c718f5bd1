#pragma once
// The builds a tree has served: publish keeps each build's manifest document,
// exactly as it published it, in the history of its channel's folder
// (channel_folder.h: `folder` below, "launcher" for the realm's own builds),
// named by its serial:
//   launcher/history/<serial>.signed   the signed manifest, with a key
//   launcher/history/<serial>.json     the manifest, without one
// prune reads them to learn which files the last builds use.
#include <cstdint>
#include <string>
#include <vector>

#include "core/server/manifest.h"

namespace yd {

class treeFolder;

// Writes the document of the build with `serial` into the history of the
// tree whose root is `tree`.
void keepInHistory(const treeFolder& tree, int64_t serial, const std::string& document, bool isSigned,
                   const std::string& folder = "launcher");

struct pastBuild {
  int64_t serial = 0;
  std::string path;  // the history file
  Manifest manifest;
};

// The builds in the history, the highest serial first. A file that is no
// manifest document raises a failure naming it, as pruning by a history it
// cannot read could remove what a build still uses; so does a link there.
std::vector<pastBuild> readHistory(const treeFolder& tree, const std::string& folder = "launcher");

// The serial after every build the history names (1 for none), from the
// files' names alone (of at most 18 digits, so there is always a next).
int64_t serialAfterHistory(const treeFolder& tree, const std::string& folder = "launcher");

// The manifest of the tree's current manifest document (the signed one when
// there is one); false when the tree has none.
bool readCurrentManifest(const treeFolder& tree, Manifest& m, const std::string& folder = "launcher");

// The manifest of the tree's announced next build (next.signed, else
// next.json); false when none is announced.
bool readNextManifest(const treeFolder& tree, Manifest& m, const std::string& folder = "launcher");

// Takes the announced next build back: its manifest documents first, so that
// no launcher finds one naming executables that are gone, then those.
void withdrawNext(const treeFolder& tree, const std::string& folder = "launcher");

// The manifest bytes of a document: a signed manifest's body, or the text
// itself. The signature is not checked: the tree is the operator's own.
std::string manifestBytes(const std::string& document);

}  // namespace yd
