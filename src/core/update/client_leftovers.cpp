#include "core/update/client_leftovers.h"

#include <vector>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/update/storage_patch.h"
#include "platform/files.h"

namespace yd {

namespace {

// removeLeftovers for a folder under `root`, unless it or a folder on the way
// is a link: the names are ours, but the files behind a link are not.
void removeBelow(const std::string& root, const std::string& folder) noexcept {
  try {
    refuseLinks(root, folder);
    if (isDirectory(folder)) removeLeftovers(folder);
  } catch (const failure&) {
  }
}

// The folders of Data/config: "AB" and then "AB/CD".
std::vector<std::string> configFolders(const std::string& root) {
  std::vector<std::string> out;
  std::string config = join(root, "Data", "config");
  if (!isDirectory(config)) return out;
  refuseLinks(root, config);
  for (const std::string& first : listFolder(config)) {
    std::string a = join(config, first);
    if (!isDirectory(a)) continue;
    refuseLinks(root, a);
    for (const std::string& second : listFolder(a))
      if (isDirectory(join(a, second))) out.push_back(join(a, second));
  }
  return out;
}

}  // namespace

void removeClientLeftovers(const std::string& root) noexcept {
  removeLeftovers(root);
  removeBelow(root, join(root, "WTF"));
  try {
    for (const std::string& folder : configFolders(root)) removeBelow(root, folder);
  } catch (const failure&) {
  }
}

}  // namespace yd
