#include "core/tools/mirror_check.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <set>
#include <thread>

#include "core/base/failure.h"
#include "core/server/manifest.h"
#include "core/server/mirrors.h"
#include "core/server/status_text.h"
#include "core/tools/build_history.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/tree_dir.h"

namespace yd {
namespace {

// One answer takes a round trip and a header; a host that needs this long
// for it is as good as down.
constexpr auto requestLimit = std::chrono::seconds(30);

bool isKey(const std::string& s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The complete length after the '/' of a Content-Range ("bytes 0-0/SIZE",
// "bytes */SIZE"); none for "/*" or anything malformed.
std::optional<int64_t> completeLength(const std::string& value) {
  if (value.compare(0, 6, "bytes ") != 0) return std::nullopt;
  size_t slash = value.find('/');
  if (slash == std::string::npos || slash + 1 == value.size() || value.size() - slash > 19) return std::nullopt;
  int64_t n = 0;
  for (size_t i = slash + 1; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
    n = n * 10 + (value[i] - '0');
  }
  return n;
}

struct answer {
  enum { held, missing, otherSize, failed, noConnection } kind = failed;
  int64_t size = 0;
  std::string why;
};

answer judge(const httpHead& h, int64_t expected) {
  std::optional<int64_t> size;
  if (h.status == 206 || h.status == 416) size = completeLength(h.contentRange);
  else if (h.status == 200) size = h.length;
  else if (h.status == 404 || h.status == 410) return {answer::missing, 0, ""};
  else return {answer::failed, 0, statusText(h.status, h.reason)};
  if (!size) return {answer::failed, 0, statusText(h.status, h.reason) + " without the file's size"};
  if (*size != expected) return {answer::otherSize, *size, ""};
  return {answer::held, *size, ""};
}

answer ask(const std::string& base, const Blob& b) {
  try {
    std::string path = "/tpr/wow/data/" + b.EKey.substr(0, 2) + "/" + b.EKey.substr(2, 2) + "/" + b.EKey;
    std::optional<answer> judged;
    // The head says it all; a whole file sent for a host without ranges is
    // left unread.
    std::string err = httpGet(
        base + path, requestLimit, {"Range: bytes=0-0"},
        [&](const httpHead& h) {
          judged = judge(h, b.Size);
          return h.status != 200;
        },
        [](std::string_view) {});
    if (judged) return *judged;
    return {answer::noConnection, 0, err};
  } catch (const std::exception& e) {
    return {answer::failed, 0, messageOf(e)};
  }
}

void checkOne(mirrorReport& r, const std::vector<const Blob*>& blobs) {
  auto start = std::chrono::steady_clock::now();
  r.blobs = blobs.size();
  std::vector<answer> answers(blobs.size());
  // One request first: a host that is down costs one failed connection, not
  // one for every blob.
  if (!blobs.empty()) answers[0] = ask(r.url, *blobs[0]);
  if (!blobs.empty() && answers[0].kind == answer::noConnection) {
    r.unreachable = answers[0].why;
  } else if (blobs.size() > 1) {
    std::atomic<size_t> next{1};
    std::vector<std::thread> threads;
    for (size_t k = 0; k < std::min(mirrorChecksInFlight, blobs.size() - 1); ++k)
      threads.emplace_back([&] {
        for (size_t i; (i = next++) < blobs.size();) answers[i] = ask(r.url, *blobs[i]);
      });
    for (std::thread& t : threads) t.join();
  }
  bool answeredAny = false;
  for (size_t i = 0; i < blobs.size() && r.unreachable.empty(); ++i) {
    const answer& a = answers[i];
    answeredAny = answeredAny || a.kind != answer::noConnection;
    if (a.kind == answer::held) ++r.held;
    if (a.kind == answer::missing) r.missing.push_back(blobs[i]->EKey);
    if (a.kind == answer::otherSize) r.otherSizes.push_back({blobs[i]->EKey, a.size, blobs[i]->Size});
    if (a.kind == answer::failed || a.kind == answer::noConnection) r.failed.push_back({blobs[i]->EKey, a.why});
  }
  // Gone down after the first answer: every other request failed to connect.
  if (r.unreachable.empty() && !blobs.empty() && !answeredAny) r.unreachable = answers[0].why;
  if (!r.unreachable.empty()) {
    r.held = 0;
    r.missing.clear();
    r.otherSizes.clear();
    r.failed.clear();
  }
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

std::vector<mirrorReport> checkMirrors(const std::string& tree) {
  Manifest m;
  // openRoot would make a folder that is not there.
  if (!isDirectory(tree) || !readCurrentManifest(treeFolder::openRoot(tree, "mirrors"), m))
    throw failure(tree + " holds no published manifest (launcher/manifest.signed or launcher/manifest.json)");
  // Players pre-load an announced build from the mirrors as well.
  Manifest next;
  if (readNextManifest(treeFolder::openRoot(tree, "mirrors"), next))
    m.Blobs.insert(m.Blobs.end(), next.Blobs.begin(), next.Blobs.end());
  std::vector<const Blob*> blobs;
  std::set<std::string> seen;
  for (const Blob& b : m.Blobs) {
    if (!isKey(b.EKey)) throw failure("the manifest of " + tree + " names a blob by \"" + b.EKey + "\", not by its key");
    if (seen.insert(b.EKey).second) blobs.push_back(&b);
  }
  std::vector<mirrorReport> reports;
  for (const std::string& url : m.Mirrors) {
    mirrorReport r;
    r.url = url;
    while (!r.url.empty() && r.url.back() == '/') r.url.pop_back();
    r.unreachable = mirrorProblem(url, "");
    reports.push_back(std::move(r));
  }
  std::vector<std::thread> threads;
  for (mirrorReport& r : reports)
    if (r.unreachable.empty()) threads.emplace_back([&r, &blobs] { checkOne(r, blobs); });
  for (std::thread& t : threads) t.join();
  return reports;
}

}  // namespace yd
