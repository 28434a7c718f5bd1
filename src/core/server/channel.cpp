/*
 * Holds the process-wide channel name behind a mutex and turns a name into its server folder;
 * storing does not validate, so callers run channelProblem first.
 */
#include "core/server/channel.h"

#include <mutex>

namespace yd {
namespace {

std::mutex channelMutex;
std::string channel;  // guarded by channelMutex

}  // namespace

std::string channelProblem(const std::string& name) {
  bool fits = !name.empty() && name.size() <= 32;
  for (char c : name) fits = fits && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (fits) return "";
  return "the channel name \"" + name + "\" must be 1 to 32 lower-case letters, digits, '-' or '_'";
}

std::string updateChannel() {
  // The returned copy is made while the lock is still held, so a concurrent setUpdateChannel
  // cannot disturb it.
  std::lock_guard lock(channelMutex);
  return channel;
}

void setUpdateChannel(const std::string& name) {
  std::lock_guard lock(channelMutex);
  channel = name;
}

std::string channelPath(const std::string& name) {
  return name.empty() ? "/launcher" : "/launcher/channels/" + name;
}

}  // namespace yd
