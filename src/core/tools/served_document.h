#pragma once
// The documents every launcher asks for at every start (the manifest, signed
// and plain, and the keys document) are written with a gzip copy beside
// them, "<name>.gz", which nginx's gzip_static sends to a client that
// accepts gzip. Every writer of those documents comes through here: a copy
// left behind by a writer that did not would be served instead of the
// document.
#include <string>
#include <string_view>

#include "platform/tree_dir.h"

namespace yd {

// Writes `name.gz`, then `name`, each whole. The copy goes first, so that a
// client of either kind never sees an older build than one it saw before.
void writeServedDocument(const treeFolder& folder, const std::string& name, std::string_view data);

// `data` gzip-compressed at the highest level, with no name or time in its
// header: the same input always gives the same bytes.
std::string gzipText(std::string_view data);

}  // namespace yd
