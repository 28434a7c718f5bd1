/*
 * Turns a channel's name into the folder of its builds, and lists the channels whose folders stand
 * in a tree. Both ways judge a name by channelProblem, so channelFolder accepts what treeChannels
 * returns.
 */
#include "core/tools/channel_folder.h"

#include <optional>

#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/server/channel.h"
#include "platform/tree_dir.h"

namespace yd {

std::string channelFolder(const std::string& channel) {
  if (channel.empty()) return "launcher";
  if (std::string why = channelProblem(channel); !why.empty()) throw failure(why);
  return "launcher/channels/" + channel;
}

std::string channelDir(const std::string& out, const std::string& channel) {
  // Called for its failure alone: a name no channel can have must not be joined into a path.
  channelFolder(channel);
  return channel.empty() ? join(out, "launcher") : join(out, "launcher", "channels", channel);
}

std::vector<std::string> treeChannels(const treeFolder& tree) {
  std::vector<std::string> names;
  std::optional<treeFolder> channels = tree.find("launcher/channels");
  if (!channels) return names;
  for (const std::string& name : channels->list()) {
    entryKind k = channels->kind(name);
    // Checked before the name is judged, so a link raises even under a name no channel could have.
    if (k == entryKind::link) throw channels->linkFound(name);
    // The operator's own files there are no channel of the realm's.
    if (k == entryKind::folder && channelProblem(name).empty()) names.push_back(name);
  }
  return names;
}

}  // namespace yd
