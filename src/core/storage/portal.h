#pragma once
#include <string>

namespace yd {

// Makes WTF/Config.wtf carry the realm's portal line, leaving every other line
// alone. Never fails: a file that cannot be read or written stays as it is.
void setPortal(const std::string& root);

// The text setPortal would write for `content`, or nothing when no change is
// needed (exposed for tests).
bool portalText(const std::string& content, const std::string& want, std::string& out);

}  // namespace yd
