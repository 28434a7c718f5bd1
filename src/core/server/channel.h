#pragma once
// A realm's test channels: builds a few players opt into before the realm
// makes them current. Each channel has its own manifest under
// /launcher/channels/NAME/ on the patch server (its own serial and history
// beside it), and shares the realm's blobs, build configs and keys document.
// The process takes its builds from one channel at a time, "" for the
// realm's current build; a check reads it once, at its start.
#include <string>

namespace yd {

// Why `name` cannot name a channel, "" when it can: 1 to 32 lower-case
// letters, digits, '-' and '_', as it becomes a folder of the server's tree
// and part of every manifest path.
std::string channelProblem(const std::string& name);

// The channel this process takes its builds from; "" for none.
std::string updateChannel();
// REQUIRES: channelProblem(name) is "" or name is "".
void setUpdateChannel(const std::string& name);

// The server path of the folder that holds `channel`'s manifest:
// "/launcher" for none, "/launcher/channels/NAME" otherwise.
std::string channelPath(const std::string& channel);

}  // namespace yd
