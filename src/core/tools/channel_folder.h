#pragma once
// Where in the tree a channel's builds live (channel.h): the realm's current
// build in launcher/, a test channel's in launcher/channels/NAME/, each with
// its own manifest.json and manifest.signed, history/ and executables. The
// blobs, build configs, news, status and keys document are the realm's, in
// one place for every channel.
#include <string>
#include <vector>

namespace yd {

class treeFolder;

// The tree folder ('/'-separated, from the root) of `channel`'s builds:
// "launcher" for "", "launcher/channels/NAME" otherwise. Raises for a name
// no channel can have.
std::string channelFolder(const std::string& channel);

// The path of that folder in the tree whose root is `out`.
std::string channelDir(const std::string& out, const std::string& channel);

// The channels the tree has published, by name; a link among them raises,
// as tools act only on what is inside the tree.
std::vector<std::string> treeChannels(const treeFolder& tree);

}  // namespace yd
