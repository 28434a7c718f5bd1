/*
 * Filters the manifest's list of mirrors by looking at the text of each URL alone. usableMirrors
 * passes each entry to mirrorProblem, where an empty answer means usable and other text names the
 * first rule the URL breaks. Neither function opens a connection, so a mirror that passes may
 * still be down.
 */
#include "core/server/mirrors.h"

#include <cctype>

#include "core/base/failure.h"

namespace yd {

namespace {

// Only `s` is lowered, so `prefix` must already be in lower case.
bool startsWithIgnoringCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(s[k])) != prefix[k]) return false;
  return true;
}

}  // namespace

std::string mirrorProblem(const std::string& url, const std::string& own) {
  size_t rest;
  // `rest` is the offset just past the scheme, and below also tells which one matched: 7 is plain
  // http.
  if (startsWithIgnoringCase(url, "https://")) rest = 8;
  else if (startsWithIgnoringCase(url, "http://")) rest = 7;
  else return "a mirror must be an http or https URL: " + url;
  if (rest == 7 && startsWithIgnoringCase(own, "https://"))
    return "a mirror of an https server must use https too: " + url;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return "a mirror URL must not hold spaces or control characters: " + url;
  if (url.find('#') != std::string::npos) return "a mirror URL must not have a fragment: " + url;
  if (url.find('?') != std::string::npos) return "a mirror URL must not have a query: " + url;
  size_t hostEnd = url.find('/', rest);
  std::string authority = url.substr(rest, hostEnd == std::string::npos ? std::string::npos : hostEnd - rest);
  if (authority.find('@') != std::string::npos) return "a mirror URL must not carry credentials: " + url;
  // A port alone, as in ":8080", names no host.
  if (authority.empty() || authority[0] == ':') return "a mirror URL must name a host: " + url;
  return "";
}

std::vector<std::string> usableMirrors(const std::vector<std::string>& listed, const std::string& own, bool isSigned) {
  std::vector<std::string> out;
  for (const std::string& url : listed) {
    if (!mirrorProblem(url, own).empty()) {
      if (isSigned) throw failure("bad manifest from the server");
      continue;
    }
    // mirrorProblem has found a host, so the stripping stops there at the latest.
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    out.push_back(base);
  }
  return out;
}

}  // namespace yd
