#pragma once
// The keys document of a tree (launcher/keys.signed) as the operator's tools
// read it: which keys launchers take a manifest from now. The tools hold no
// root to check it against, so it is only checked to be whole under its own
// last root: it tells the tools what launchers will refuse, never what to
// trust beyond what the operator's own key signed.
#include <cstdint>
#include <string>
#include <vector>

#include "core/server/keys_document.h"

namespace yd {

struct treeKeys {
  bool present = false;  // false: the realm signs with its root alone
  std::string path;
  std::string root;  // the chain's last root
  std::vector<releaseKey> releases;

  // Whether launchers take a manifest signed by `key` (text form) at `now`:
  // the last root or an unexpired release key. True without a document.
  bool names(const std::string& key, int64_t now) const;
  // Whether the document lists `key` at all, expired or not: launchers then
  // still count what it signed. True without a document.
  bool lists(const std::string& key) const;
};

// Reads launcher/keys.signed under `out`. Raises, naming the file, when it is
// there but is no whole keys document.
treeKeys readTreeKeys(const std::string& out);

// Raises, before anything is written, when launchers would refuse whatever
// `key` signs under the tree's keys document.
void refuseUnnamedKey(const treeKeys& keys, const std::string& key, int64_t now);

}  // namespace yd
