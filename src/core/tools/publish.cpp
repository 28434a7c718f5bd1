#include "core/tools/publish.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/ed25519.h"
#include "core/base/failure.h"
#include "core/base/hex.h"
#include "core/base/md5.h"
#include "core/base/ordered_work.h"
#include "core/base/paths.h"
#include "core/base/sha256.h"
#include "core/base/utc_text.h"
#include "core/server/mirrors.h"
#include "core/server/signed_manifest.h"
#include "core/storage/archive_entry.h"
#include "core/storage/blte.h"
#include "core/storage/blte_table.h"
#include "core/storage/chunk_cut.h"
#include "core/tools/build_history.h"
#include "core/tools/channel_folder.h"
#include "core/tools/input_cache.h"
#include "core/tools/previous_build.h"
#include "core/tools/sign_again.h"
#include "core/tools/tree_keys.h"
#include "core/tools/served_document.h"
#include "platform/files.h"
#include "platform/scratch_file.h"
#include "platform/shared_tree.h"
#include "platform/tree_dir.h"

namespace yd {
namespace {

constexpr size_t window = 1024 * 1024;  // bytes copied at a time
// The launcher writes all blobs of a build into one archive, whose entries
// must begin below 2^30 and whose entry sizes are 32-bit.
constexpr uint64_t archiveLimit = uint64_t(1) << 30;
constexpr uint64_t entryLimit = 0xFFFFFFFFu;

const char* const exeName = "Wow-64_Custom.exe";
const char* const launcherName = "Launcher.exe";

// The path the launcher requests for a key: xx/yy/KEY under `dir`.
std::string keyedPath(const std::string& dir, const std::string& key) {
  return join(dir, key.substr(0, 2), key.substr(2, 2), key);
}

// The folder xx/yy of `dir` that holds the file named by `key`, made when missing.
treeFolder keyedFolder(const treeFolder& dir, const std::string& key) {
  return dir.make(key.substr(0, 2) + "/" + key.substr(2, 2));
}

[[noreturn]] void changed(const std::string& path) {
  throw failure(path + " changed while it was being published; publish again");
}

struct copied {
  std::string md5;  // lower-case hexadecimal
  std::string key;  // blteKey of the bytes, raw
  uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
};

void tell(const publishProgress& progress, const std::string& from, uint64_t done, uint64_t total) {
  if (progress) progress(baseName(from), done, total);
}

// Reads a file in pieces, digesting it, and copies it to the entry `name`
// of `into` unless that is null; the copy replaces the entry whole on success.
copied copyFile(inputFile& in, const std::string& from, const treeFolder* into, const std::string& name,
                fileMode mode, const publishProgress& progress = {}) {
  std::unique_ptr<tempFile> t;
  if (into) t = std::make_unique<tempFile>(*into, name, mode);
  md5 sum;
  sha256 strong;
  blteKeyer keyer;
  for (uint64_t at = 0; at < in.size();) {
    std::string p = in.readAt(at, size_t(std::min<uint64_t>(window, in.size() - at)));
    if (p.empty()) changed(from);
    sum.update(p);
    strong.update(p);
    keyer.update(p);
    if (t) t->write(p);
    at += p.size();
    tell(progress, from, at, in.size());
  }
  if (t) t->commit();
  return {toHex(sum.digest()), keyer.key(), in.size(), toHex(strong.digest())};
}

// Consecutive chunks on their way through encodeFile together: their plain
// bytes as cut, then what they encode to and their table entries. Chunks go
// in batches because one chunk is little work against handing it from
// thread to thread: on text that compresses fast, the hand-overs cost more
// than the compression.
struct chunkBatch {
  std::string plain;
  std::vector<size_t> cuts;  // each chunk's plain size, in order
  std::string encoded;
  std::vector<blteChunkInfo> info;
};

// A batch is closed once it holds this many plain bytes, so it holds at
// most that plus one chunk (chunk_cut.h: at most 64 KiB).
constexpr size_t batchBytes = 256 * 1024;
// Batches in flight per thread: enough that every thread finds work while
// the oldest batch is still being encoded. Each holds at most 320 KiB plain
// and about as much encoded, so 16 threads hold about 20 MiB.
constexpr size_t batchesPerJob = 2;

// Encodes a file chunk by chunk in one pass: the chunks are cut here,
// encoded and hashed on `jobs` threads and taken in order, and their encoded
// bytes kept in a scratch file beside the blobs until the chunk table, which
// heads the blob and names it, is complete; then the header and the kept
// chunks make the blob. Taken in order, the blob is the same byte for byte
// whatever the number of jobs. `cached(wait)` is asked between batches
// (wait false) and before the blob is written (wait true) whether the blob
// is there already; once it says so, the encoding ends with nothing written.
std::optional<publishedBlob> encodeFile(inputFile& in, const std::string& source, const treeFolder& data,
                                        const publishProgress& progress, std::string* plainSHA256, unsigned jobs,
                                        const std::function<bool(bool wait)>& cached) {
  const uint64_t size = in.size();
  std::vector<blteChunkInfo> table;
  uint64_t total = 0;
  sha256 plainSum;
  scratchFile kept(data, "the scratch file for " + source + " in " + data.path());
  {
    orderedWork<chunkBatch> work(
        jobs, batchesPerJob * jobs,
        [](chunkBatch& b) {
          size_t from = 0;
          for (size_t cut : b.cuts) {
            std::string encoded = encodeChunk(std::string_view(b.plain).substr(from, cut));
            b.info.push_back(chunkInfo(encoded, cut));
            b.encoded += encoded;
            from += cut;
          }
        },
        [&](chunkBatch& b) {
          plainSum.update(b.plain);
          kept.append(b.encoded);
          for (blteChunkInfo& i : b.info) {
            total += i.encodedSize;
            table.push_back(std::move(i));
          }
        });
    chunkBatch batch;
    std::string buf;
    size_t from = 0;  // where the next chunk begins in buf
    uint64_t at = 0;  // the file's bytes read into buf
    do {  // an empty file still gets one (empty) chunk
      while (buf.size() - from < chunkMaxSize && at < size) {
        if (from > 0) buf.erase(0, from), from = 0;
        size_t want = size_t(std::min<uint64_t>(window, size - at));
        std::string piece = in.readAt(at, want);
        if (piece.size() != want) changed(source);
        buf += piece;
        at += want;
        tell(progress, source, at, size);
      }
      // Cut where the content says (chunk_cut.h), so that the next build's
      // blob of an edited file shares all chunks away from the edits.
      std::string_view rest = std::string_view(buf).substr(from);
      size_t cut = nextChunkCut(rest);
      batch.plain.append(rest.substr(0, cut));
      batch.cuts.push_back(cut);
      if (batch.plain.size() >= batchBytes) {
        work.put(std::exchange(batch, {}));
        if (cached(false)) return std::nullopt;
      }
      from += cut;
    } while (from < buf.size() || at < size);
    if (!batch.cuts.empty()) work.put(std::move(batch));
    work.finish();
  }
  if (cached(true)) return std::nullopt;
  if (table.size() > blteMaxChunks) throw failure(source + " is too large for one blob");
  std::string header = blteHeader(table);
  total += header.size();
  md5 key;
  key.update(header);
  std::string ekey = toHex(key.digest());
  const std::string plainDigest = toHex(plainSum.digest());
  if (plainSHA256) *plainSHA256 = plainDigest;

  std::string target = keyedPath(data.path(), ekey);
  if (auto own = blobMadeOf(target, ekey, int64_t(total), plainDigest, false))
    return publishedBlob{ekey, int64_t(total), "", *own, true, ""};
  tempFile t(keyedFolder(data, ekey), ekey, fileMode::data);
  sha256 strong;
  t.write(header);
  strong.update(header);
  for (uint64_t at = 0; at < kept.size();) {
    std::string p = kept.readAt(at, size_t(std::min<uint64_t>(window, kept.size() - at)));
    if (p.empty()) throw failure("read " + kept.what() + ": it ended early");
    t.write(p);
    strong.update(p);
    at += p.size();
  }
  t.commit();
  return publishedBlob{ekey, int64_t(total), "", toHex(strong.digest()), false, ""};
}

std::string sampleNews(const std::string& build) {
  nlohmann::ordered_json field = {
      {"name", "A new build"},
      {"value", "Build **" + build.substr(0, 8) +
                    "** is live.\nReplace launcher/news.json on the patch server to tell the realm's news."}};
  nlohmann::ordered_json item = {{"date", "News"}, {"title", "Welcome to Yarrowdune"}, {"body", {field}}};
  return nlohmann::ordered_json::array({item}).dump(2) + "\n";
}

std::string sampleStatus() {
  nlohmann::ordered_json s = {{"online", true}, {"text", "Realm online"}, {"players", 0}};
  return s.dump(2) + "\n";
}

// The path a launcher requests for an executable of the build: an announced
// build's own wait in next/, out of the current build's way.
std::string servedPath(const publishRequest& q, const char* name, bool given) {
  // Appended, not "/" + ...: GCC 12 takes that for an overlapping copy (-Wrestrict).
  std::string served = "/";
  served += channelFolder(q.channel);
  served += "/";
  if (q.preload && given) served += std::string(nextFolder) + "/";
  return served + name;
}

std::string manifestText(const publishResult& r, const publishRequest& q, int64_t expires, const copied& exe,
                         const copied* launcher, const std::string& buildSHA256) {
  nlohmann::ordered_json m;
  m["build"] = r.build;
  m["build_sha256"] = buildSHA256;
  m["serial"] = r.serial;
  if (expires > 0) m["expires"] = expires;
  if (q.preload && q.releaseAt > 0) m["release_at"] = q.releaseAt;
  m["blobs"] = nlohmann::ordered_json::array();
  for (const publishedBlob& b : r.blobs) {
    nlohmann::ordered_json e = {{"ekey", b.ekey}, {"size", b.size}, {"name", b.name}, {"sha256", b.sha256}};
    if (!b.base.empty()) e["base"] = b.base;
    m["blobs"].push_back(std::move(e));
  }
  m["exe"] = servedPath(q, exeName, !q.exe.empty());
  m["exe_md5"] = exe.md5;
  m["exe_size"] = int64_t(exe.size);
  m["exe_sha256"] = exe.sha256;
  if (launcher) {
    m["launcher"] = servedPath(q, launcherName, !q.launcher.empty());
    m["launcher_md5"] = launcher->md5;
    m["launcher_size"] = int64_t(launcher->size);
    m["launcher_sha256"] = launcher->sha256;
  }
  if (!q.message.empty()) m["message"] = q.message;
  if (!q.mirrors.empty()) m["mirrors"] = q.mirrors;
  return m.dump(2) + "\n";
}

// The executable a new build keeps from the previous one: the file that
// publish wrote into the tree, checked against the previous manifest.
copied carriedOver(const std::string& launcherDir, const std::string& folder, const std::string& name,
                   const std::string& servedPath, const std::string& md5, const std::string& sha256,
                   const char* option) {
  std::string file = join(launcherDir, name);
  if (servedPath != "/" + folder + "/" + name || !fileExists(file))
    throw failure("the previous manifest's " + name + " (" + servedPath + ") is not in " + launcherDir +
                  " to carry over; give " + option + " FILE");
  inputFile in(file);
  copied c = copyFile(in, file, nullptr, "", fileMode::executable);
  if (c.md5 != md5 || (!sha256.empty() && c.sha256 != sha256))
    throw failure(file + " is not the file the previous manifest names (its " + (c.md5 != md5 ? "MD5" : "SHA-256") +
                  " differs); give " + option + " FILE");
  return c;
}

// The manifest's own texts, checked before anything is written, so that a
// bad one cannot leave new executables beside the old manifest.
void checkTexts(const publishRequest& q) {
  nlohmann::json texts = nlohmann::json::array({q.message});
  std::set<std::string> names;
  for (const publishBlob& b : q.blobs) {
    std::string name = b.name.empty() ? baseName(b.path) : b.name;
    // Players tell the blobs of a download apart by name alone.
    if (!names.insert(name).second)
      throw failure("the blob name \"" + name + "\" is listed twice: give each --blob its own name (--blob FILE=NAME)");
    texts.push_back(name);
  }
  try {
    texts.dump();
  } catch (const nlohmann::json::exception& e) {
    throw failure(std::string("the message and the blob names must be UTF-8 text (") + e.what() + ")");
  }
}

}  // namespace

unsigned encodingJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

publishedBlob publishBlobFile(const std::string& source, const treeFolder& data, const publishProgress& progress,
                              inputCache* cache, unsigned jobs) {
  const std::string dataDir = data.path();
  inputFile in(source);
  const bool asIs = in.readAt(0, 4) == "BLTE";
  if (!asIs) {
    // The input's SHA-256 names it in the cache, and whatever the tree holds
    // is checked against it before the manifest vouches for it (anyone who
    // can write into the tree can place a well-formed blob under any key).
    // It is taken on a thread of its own while the chunks are encoded
    // already: a pass over the file before the encoding costs as much as
    // the encoding itself on every core where the input compresses fast.
    inputFile hashed(source);
    std::string sha;
    std::exception_ptr hashFailed;
    std::atomic<bool> hashDone{false};
    std::thread hasher([&] {
      try {
        sha = fileSHA256(hashed);
      } catch (...) {
        hashFailed = std::current_exception();
      }
      hashDone.store(true, std::memory_order_release);
    });
    struct joined {
      std::thread& t;
      ~joined() {
        if (t.joinable()) t.join();
      }
    } joinHasher{hasher};
    std::optional<cachedBlob> hit;
    bool looked = false;
    auto cached = [&](bool wait) {
      if (looked) return hit.has_value();
      if (!wait && !hashDone.load(std::memory_order_acquire)) return false;
      hasher.join();
      looked = true;
      if (hashFailed) std::rethrow_exception(hashFailed);
      if (cache) hit = cache->find(sha, false, dataDir);
      return hit.has_value();
    };
    std::string encodedSHA;
    std::optional<publishedBlob> p =
        encodeFile(in, source, data, progress, &encodedSHA, jobs ? jobs : encodingJobs(), cached);
    if (!p) return {hit->ekey, hit->size, "", hit->sha256, true, ""};
    if (encodedSHA != sha) changed(source);
    if (cache) cache->remember(sha, {p->ekey, p->size, ""});
    return *p;
  }

  // Whatever the tree holds is checked against this digest before the
  // manifest vouches for it.
  const std::string sha = fileSHA256(in, [&](uint64_t done, uint64_t total) { tell(progress, source, done, total); });
  if (cache)
    if (auto hit = cache->find(sha, asIs, dataDir)) return {hit->ekey, hit->size, "", hit->sha256, true, ""};

  // Already encoded: served as it is, so it must be a blob the launcher accepts.
  blteCheck check = checkBlte(in, 0, in.size());
  if (!check.problem.empty()) {
    throw failure(source + " begins with \"BLTE\" but is no well-formed blob: " + check.problem + " (at byte " +
                  std::to_string(check.at) + ")");
  }
  // Launchers hold a table whole until its key proves it, and refuse one of more chunks than that bounds.
  if (std::string start = in.readAt(0, 12); loadBE32(start, 4) != 0 && !blteHeaderSize(start))
    throw failure(source + " has more chunks than the " + std::to_string(blteMaxChunks) + " a blob may have");
  std::string ekey = toHex(check.key);
  std::string target = keyedPath(dataDir, ekey);
  bool existed = blobMadeOf(target, ekey, int64_t(in.size()), sha, true).has_value();
  std::optional<treeFolder> into;
  if (!existed) into = keyedFolder(data, ekey);
  copied c = copyFile(in, source, into ? &*into : nullptr, ekey, fileMode::data, progress);
  if (c.key != check.key || c.sha256 != sha) changed(source);
  if (cache) cache->remember(sha, {ekey, int64_t(c.size), ""});
  return {ekey, int64_t(c.size), "", c.sha256, existed, ""};
}

publishResult publish(const publishRequest& q) {
  checkTexts(q);
  publishResult r;
  const std::string folder = channelFolder(q.channel);
  const std::string launcherDir = channelDir(q.out, q.channel);
  const std::string signedPath = join(launcherDir, "manifest.signed");
  // Launchers with the realm's key read only the signed manifest: an
  // unsigned publish would leave them on the old build without a word.
  // A channel of a signed realm is read by the same launchers.
  const std::string realmSigned = join(q.out, "launcher", "manifest.signed");
  if (q.signingKey.empty() && (fileExists(signedPath) || fileExists(realmSigned)))
    throw failure(q.out + " holds a signed manifest: publish with --sign KEYFILE (or remove " +
                  (fileExists(signedPath) ? signedPath : realmSigned) +
                  " to publish unsigned)");
  if (q.expiresDays && *q.expiresDays < 0) throw failure("the days until the manifest expires must not be negative");
  if (q.expiresDays.value_or(0) > 0 && q.signingKey.empty())
    throw failure("an expiry binds only a signed manifest: give --sign KEYFILE as well");
  for (const std::string& url : q.mirrors) {
    if (std::string why = mirrorProblem(url, ""); !why.empty()) throw failure(why);
    // The launchers' own server is not known here; theirs is https in a real realm.
    if (!q.signingKey.empty() && !mirrorProblem(url, "https://").empty())
      r.warnings.push_back("the mirror " + url +
                           " is plain http: a launcher whose server is https refuses this signed manifest");
  }
  const int64_t now = unixNow();
  treeKeys keys;
  if (!q.signingKey.empty()) {
    keys = readTreeKeys(q.out);
    refuseUnnamedKey(keys, publicKeyText(publicKeyOf(q.signingKey)), now);
  }
  previousBuild previous = carriedOver(readPreviousBuild(launcherDir, q.signingKey, q.previousKey), keys);
  bool needsExe = q.exe.empty(), needsLauncher = q.launcher.empty() && previous.namedLauncher;
  if (previous.keyChanges && (needsExe || needsLauncher)) {
    std::string give = needsExe && needsLauncher ? "--exe FILE and --launcher FILE" : needsExe ? "--exe FILE"
                                                                                               : "--launcher FILE";
    throw failure("the tree's last build is signed by " + q.previousKey +
                  ", the key being replaced, which may have leaked: nothing it signed is carried over, so give " +
                  give + " again");
  }
  if (q.exe.empty() && previous.exe.empty())
    throw failure("a build needs the game executable: give --exe FILE (launchers check " + std::string(exeName) +
                  " against the manifest)");
  if (q.preload && q.signingKey.empty())
    throw failure("publish --preload announces a signed build: give --sign KEYFILE");
  if (q.preload && previous.serial == 0)
    throw failure("publish --preload announces the build after the current one, and " + q.out +
                  " has none: publish its first build in full");
  r.serial = nextSerial(previous);
  const int64_t expires = q.signingKey.empty() ? 0 : nextExpiry(q.expiresDays, previous, now, r.expiryKept);
  const treeFolder tree = treeFolder::openRoot(q.out, "publish");
  // Serials that start again after a key change still come after every
  // build the history holds: its files keep their names, and prune its order.
  if (previous.keyChanges && previous.serial == 0) r.serial = std::max(r.serial, serialAfterHistory(tree, folder));
  const treeFolder launcherFolder = tree.make(folder);
  const treeFolder realmFolder = tree.make("launcher");
  // The current build's executables stay where its players fetch them.
  const treeFolder exeFolder = q.preload ? launcherFolder.make(nextFolder) : tree.make(folder);
  r.modesChanged = shareTree(tree);

  std::string config = readFile(q.buildConfig);
  r.build = md5sum(config);
  if (config.empty())
    r.warnings.push_back("the build config " + q.buildConfig + " is empty: clients on this build have no build "
                         "configuration to read");
  if (q.blobs.empty()) r.warnings.push_back("this build has no blobs: clients switch to it without fetching any");
  keyedFolder(tree.make("tpr/wow/config"), r.build).write(r.build, config);

  const treeFolder data = tree.make("tpr/wow/data");
  removeScratchLeftovers(data);
  uint64_t offset = 0;  // where each entry will begin in the client's new archive
  // The cache of trees published before it moved out of them is read once,
  // as hints like any other entry, and then goes.
  const std::string oldCache = join(q.out, inputCacheName);
  const bool oldCacheGoes = !q.cache.empty() && absolutePath(q.cache) != absolutePath(oldCache);
  inputCache cache(q.cache, oldCacheGoes ? oldCache : "");
  for (const publishBlob& b : q.blobs) {
    publishedBlob p = publishBlobFile(b.path, data, q.progress, &cache, q.jobs);
    p.name = b.name.empty() ? baseName(b.path) : b.name;
    // A client holding the previous build's blob of this name fetches only
    // the chunks that differ from it.
    if (auto was = previous.blobKeys.find(p.name); was != previous.blobKeys.end() && was->second != p.ekey)
      p.base = was->second;
    uint64_t entry = uint64_t(p.size) + localHeaderSize;
    if (offset >= archiveLimit || entry > entryLimit) {
      throw failure("the blobs do not fit into one data archive of the client: " + p.name + " would begin at byte " +
                    std::to_string(offset) + " (below 1 GiB) with an entry of " + std::to_string(entry) +
                    " bytes (below 4 GiB)");
    }
    offset += entry;
    r.blobs.push_back(std::move(p));
  }
  // A cache that cannot be kept only costs the next publish time.
  try {
    cache.forgetMissing(data.path());
    cache.save();
    if (entryKind k = tree.kind(inputCacheName); oldCacheGoes && (k == entryKind::file || k == entryKind::link))
      tree.remove(inputCacheName);
  } catch (const failure& f) {
    r.warnings.push_back("cannot keep the input cache " + cache.path() + " (" + f.text() +
                         "): the next publish reads and encodes every input again");
  }

  copied exe, launcher;
  if (!q.exe.empty()) {
    inputFile in(q.exe);
    exe = copyFile(in, q.exe, &exeFolder, exeName, fileMode::executable, q.progress);
  } else {
    exe = carriedOver(launcherDir, folder, exeName, previous.exe, previous.exeMD5, previous.exeSHA256, "--exe");
  }
  bool withLauncher = !q.launcher.empty() || !previous.launcher.empty();
  if (!q.launcher.empty()) {
    inputFile in(q.launcher);
    launcher = copyFile(in, q.launcher, &exeFolder, launcherName, fileMode::executable, q.progress);
  } else if (withLauncher) {
    launcher = carriedOver(launcherDir, folder, launcherName, previous.launcher, previous.launcherMD5, previous.launcherSHA256,
                           "--launcher");
  }

  // The realm's own news and status are the operator's; only fill gaps.
  if (realmFolder.kind("news.json") == entryKind::missing) realmFolder.write("news.json", sampleNews(r.build));
  if (realmFolder.kind("status.json") == entryKind::missing) realmFolder.write("status.json", sampleStatus());

  // Last, so that everything they name is already in place.
  r.expires = expires;
  r.manifest = manifestText(r, q, expires, exe, withLauncher ? &launcher : nullptr, sha256sum(config));
  std::string signedDoc = q.signingKey.empty() ? "" : signManifest(r.manifest, q.signingKey);
  if (q.preload) {
    launcherFolder.write("next.json", r.manifest);
    launcherFolder.write("next.signed", signedDoc);
    return r;
  }
  keepInHistory(tree, r.serial, q.signingKey.empty() ? r.manifest : signedDoc, !q.signingKey.empty(), folder);
  writeServedDocument(launcherFolder, "manifest.json", r.manifest);
  if (!q.signingKey.empty()) writeServedDocument(launcherFolder, "manifest.signed", signedDoc);
  // The announced build is current now, in full: nothing is left to pre-load.
  Manifest next;
  if (readNextManifest(tree, next, folder) && next.Build == r.build) withdrawNext(tree, folder);
  return r;
}

}  // namespace yd
