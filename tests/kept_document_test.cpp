// A check of an unchanged realm asks for its documents conditionally and
// takes the folder's copies on 304 Not Modified, each checked again exactly
// as a fresh body; a copy that no longer checks out is fetched in full.
#include <gtest/gtest.h>

#include <ctime>

#include "client_setup.h"
#include "core/base/build_settings.h"
#include "core/base/ed25519.h"
#include "core/base/status.h"
#include "core/base/utc_text.h"
#include "core/server/channel.h"
#include "core/server/keys_document.h"
#include "core/server/kept_document.h"
#include "core/server/patch_server.h"
#include "core/server/signed_manifest.h"
#include "core/tools/served_document.h"
#include "core/update/kept_copies.h"
#include "core/update/prepare.h"
#include "failure_of.h"

namespace yd {
using namespace yd::testing;
using namespace std::chrono_literals;

namespace {

const std::string oldBuild = "0123456789abcdef0123456789abcdef";
const std::string releaseSecret = fromHex(std::string(64, '7'));
const std::string manifestETag = "\"m-1\"", keysETag = "\"k-1\"";
const std::string someDate = "Tue, 03 Mar 2020 10:00:00 GMT";

std::string releaseKeyText() { return publicKeyText(publicKeyOf(releaseSecret)); }

std::string manifestOf(const std::string& config, int64_t expires = 0) {
  return R"({"build":")" + md5sum(config) + R"(","build_sha256":")" + sha256sum(config) +
         R"(","blobs":[],"serial":3)" + (expires ? ",\"expires\":" + std::to_string(expires) : "") + "}";
}

// How the realm's documents are served: validators, compression.
struct serving {
  bool byDate = false;  // Last-Modified instead of ETag
  bool gzip = false;    // a gzip copy beside each document, as publish writes it
};

reply document(const std::string& body, const std::string& etag, const serving& how) {
  reply r{200, "", body};
  if (how.byDate) r.lastModified = someDate;
  else r.etag = etag;
  if (how.gzip) r.gzipped = gzipText(body);
  return r;
}

class KeptDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {server, portal, manifestKey};
    server = srv.url();
    portal = "logon.test";
    manifestKey = testPublicKey();
    retryPause = 0ms;
    savedSay_ = say;
    say = [](const std::string&) {};
  }
  void TearDown() override {
    server = saved_[0];
    portal = saved_[1];
    manifestKey = saved_[2];
    retryPause = 2000ms;
    say = savedSay_;
    setUpdateChannel("");
  }
  std::string run() { return failureOf([&] { prepare(dir.str(), true, false); }); }

  // A realm whose root (the launcher's key) names a release key that signs.
  void serveSigned(const std::string& config, const serving& how, int64_t manifestExpires = 0,
                   int64_t keysExpires = 0, const std::string& manifestPath = signedManifestPath) {
    serveConfig(config);
    keysText = signKeysDocument({1, {testPublicKey()}, {}, {{releaseKeyText(), 0}}, keysExpires}, testSecretKey);
    manifestText = signManifest(manifestOf(config, manifestExpires), releaseSecret);
    srv.set(keysDocumentPath, document(keysText, keysETag, how));
    srv.set(manifestPath, document(manifestText, manifestETag, how));
  }
  void serveConfig(const std::string& config) {
    std::string B = md5sum(config);
    srv.set("/tpr/wow/config/" + B.substr(0, 2) + "/" + B.substr(2, 2) + "/" + B, reply{200, "", config});
  }

  testServer srv;
  tempDir dir;
  std::string keysText, manifestText;

 private:
  std::vector<std::string> saved_;
  std::function<void(const std::string&)> savedSay_;
};

// A kept file with `body` under the validator the server now answers 304 to.
void plantKept(const std::string& file, const std::string& path, const std::string& etag, const std::string& body) {
  plant(file, keptDocumentText({path, etag, "", body}));
}

}  // namespace

TEST_F(KeptDocuments, AnUnchangedRealmCostsNoDocumentBody) {
  struct kase {
    const char* name;
    serving how;
  } cases[] = {
      {"ETag", {false, false}},
      {"ETag, gzip", {false, true}},
      {"Last-Modified", {true, false}},
      {"Last-Modified, gzip", {true, true}},
  };
  for (const kase& c : cases) {
    tempDir d;
    std::swap(dir, d);
    makeClient(dir, oldBuild);
    serveSigned("cfg", c.how);
    int64_t manifestBefore = srv.bytesSent(signedManifestPath);
    int manifestAsked = srv.requests(signedManifestPath), keysAsked = srv.requests(keysDocumentPath);
    ASSERT_EQ(run(), "") << c.name;
    std::string asked = srv.lastRequest(signedManifestPath);
    EXPECT_NE(asked.find("Accept-Encoding: gzip"), std::string::npos) << c.name << ": " << asked;
    EXPECT_EQ(asked.find("If-"), std::string::npos) << c.name << ": nothing kept yet, nothing to ask for";
    EXPECT_EQ(srv.bytesSent(signedManifestPath) - manifestBefore,
              int64_t(c.how.gzip ? gzipText(manifestText).size() : manifestText.size()))
        << c.name;
    EXPECT_EQ(readKeptDocument(dir.at(keptManifestName), signedManifestPath)->body, manifestText) << c.name;
    EXPECT_EQ(readKeptDocument(dir.at(keptKeysName), keysDocumentPath)->body, keysText) << c.name;

    int64_t manifestBytes = srv.bytesSent(signedManifestPath), keysBytes = srv.bytesSent(keysDocumentPath);
    ASSERT_EQ(run(), "") << c.name;
    EXPECT_EQ(srv.requests(signedManifestPath), manifestAsked + 2) << c.name;
    EXPECT_EQ(srv.requests(keysDocumentPath), keysAsked + 2) << c.name;
    EXPECT_EQ(srv.bytesSent(signedManifestPath), manifestBytes) << c.name << ": a 304 carries no body";
    EXPECT_EQ(srv.bytesSent(keysDocumentPath), keysBytes) << c.name;
    EXPECT_NE(srv.lastRequest(signedManifestPath).find(c.how.byDate ? "If-Modified-Since: " + someDate
                                                                   : "If-None-Match: " + manifestETag),
              std::string::npos)
        << c.name;

    // A new build under a new validator is fetched and kept in its turn.
    serveSigned("cfg2", c.how);
    if (!c.how.byDate) srv.set(signedManifestPath, document(manifestText, "\"m-2\"", c.how));
    else {
      reply r = document(manifestText, "", c.how);
      r.lastModified = "Wed, 04 Mar 2020 10:00:00 GMT";
      srv.set(signedManifestPath, r);
    }
    ASSERT_EQ(run(), "") << c.name;
    EXPECT_EQ(readBuildInfo(dir.str()).buildKey, md5sum("cfg2")) << c.name;
    EXPECT_EQ(readKeptDocument(dir.at(keptManifestName), signedManifestPath)->body, manifestText) << c.name;
  }
}

TEST_F(KeptDocuments, AnUnsignedRealmAsksConditionallyToo) {
  manifestKey = "";
  makeClient(dir, oldBuild);
  serveConfig("cfg");
  std::string plain = manifestOf("cfg");
  srv.set(plainManifestPath, document(plain, manifestETag, {false, true}));
  ASSERT_EQ(run(), "");
  int64_t sent = srv.bytesSent(plainManifestPath);
  ASSERT_EQ(run(), "");
  EXPECT_EQ(srv.requests(plainManifestPath), 2);
  EXPECT_EQ(srv.bytesSent(plainManifestPath), sent);
  // A kept copy damaged so that it is no manifest: refused, fetched in full, kept again.
  plantKept(dir.at(keptManifestName), plainManifestPath, manifestETag, "{\"build\": 12}");
  ASSERT_EQ(run(), "");
  EXPECT_EQ(srv.requests(plainManifestPath), 4);
  EXPECT_EQ(srv.lastRequest(plainManifestPath).find("If-"), std::string::npos);
  EXPECT_EQ(readKeptDocument(dir.at(keptManifestName), plainManifestPath)->body, plain);
}

// The server answers 304 to the validator the folder kept: whatever the
// copy holds now, it must check out as a fresh body would, or the document
// is asked for again without a validator.
TEST_F(KeptDocuments, AKeptCopyThatNoLongerChecksOutIsFetchedInFull) {
  const int64_t past = unixNow() - 3600;
  struct kase {
    const char* name;
    const char* file;
    // The body planted under the current validator, from the served manifest and keys document.
    std::function<std::string(const std::string&, const std::string&)> kept;
  } cases[] = {
      {"a manifest damaged in the folder", keptManifestName,
       [](const std::string& manifest, const std::string&) {
         std::string s = manifest;
         s[s.size() - 3] ^= 1;
         return s;
       }},
      {"a manifest that has since expired", keptManifestName,
       [past](const std::string&, const std::string&) { return signManifest(manifestOf("cfg", past), releaseSecret); }},
      {"a keys document damaged in the folder", keptKeysName,
       [](const std::string&, const std::string& keys) {
         std::string s = keys;
         s[s.size() - 2] ^= 1;
         return s;
       }},
      {"a keys document that has since expired", keptKeysName,
       [past](const std::string&, const std::string&) {
         return signKeysDocument({1, {testPublicKey()}, {}, {{releaseKeyText(), 0}}, past}, testSecretKey);
       }},
  };
  for (const kase& c : cases) {
    tempDir d;
    std::swap(dir, d);
    makeClient(dir, oldBuild);
    serveSigned("cfg", {});
    ASSERT_EQ(run(), "") << c.name;
    bool manifest = std::string(c.file) == keptManifestName;
    const char* path = manifest ? signedManifestPath : keysDocumentPath;
    plantKept(dir.at(c.file), path, manifest ? manifestETag : keysETag, c.kept(manifestText, keysText));
    int before = srv.requests(path);
    int64_t sent = srv.bytesSent(path);
    EXPECT_EQ(run(), "") << c.name;
    EXPECT_EQ(srv.requests(path), before + 2) << c.name << ": the conditional request, then the full one";
    EXPECT_EQ(srv.lastRequest(path).find("If-"), std::string::npos) << c.name;
    EXPECT_GT(srv.bytesSent(path), sent) << c.name;
    EXPECT_EQ(readKeptDocument(dir.at(c.file), path)->body, manifest ? manifestText : keysText) << c.name;
  }

  // When the server's own document has expired as well, the check fails as
  // for a fresh body, and the expired copy is not kept.
  tempDir d;
  std::swap(dir, d);
  makeClient(dir, oldBuild);
  serveSigned("cfg", {});
  ASSERT_EQ(run(), "");
  serveSigned("cfg", {}, past);
  srv.set(signedManifestPath, document(manifestText, "\"m-2\"", {}));
  EXPECT_EQ(run(), "the server's manifest expired on " + utcText(past) + " (the realm must publish it again)");
  EXPECT_NE(readKeptDocument(dir.at(keptManifestName), signedManifestPath)->body, manifestText);
}

// A static server's validators go by whole seconds: a document that changed
// just before it was fetched could be replaced again under the same ones.
TEST_F(KeptDocuments, ADocumentThatJustChangedIsKeptWithoutAValidator) {
  makeClient(dir, oldBuild);
  serveSigned("cfg", {});
  std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&now));
  reply r = document(manifestText, manifestETag, {});
  r.lastModified = date;
  srv.set(signedManifestPath, r);
  ASSERT_EQ(run(), "");
  EXPECT_FALSE(readKeptDocument(dir.at(keptManifestName), signedManifestPath));
  ASSERT_EQ(run(), "");
  EXPECT_EQ(srv.lastRequest(signedManifestPath).find("If-"), std::string::npos);
}

// A test channel's manifest is kept under its own path: the copy of the
// realm's is never sent for the channel's, nor the channel's for the realm's,
// though the server answers 304 to the same validator on both.
TEST_F(KeptDocuments, AChannelsManifestIsKeptApartFromTheRealms) {
  for (bool isSigned : {true, false}) {
    const char* name = isSigned ? "signed" : "unsigned";
    tempDir d;
    std::swap(dir, d);
    setUpdateChannel("");
    manifestKey = isSigned ? testPublicKey() : "";
    const std::string beta = channelPath("beta") + (isSigned ? "/manifest.signed" : "/manifest.json");
    const std::string realmPath = isSigned ? signedManifestPath : plainManifestPath;
    auto serve = [&](const std::string& config, const std::string& path) {
      if (isSigned) return serveSigned(config, {}, 0, 0, path);
      serveConfig(config);
      srv.set(path, document(manifestOf(config), manifestETag, {}));
    };
    makeClient(dir, oldBuild);
    serve("cfg", realmPath);
    serve("cfg-beta", beta);
    ASSERT_EQ(run(), "") << name;
    ASSERT_TRUE(readKeptDocument(dir.at(keptManifestName), realmPath)) << name;

    setUpdateChannel("beta");
    ASSERT_EQ(run(), "") << name;
    EXPECT_EQ(srv.lastRequest(beta).find("If-"), std::string::npos) << name << ": the realm's copy is not the channel's";
    EXPECT_EQ(readBuildInfo(dir.str()).buildKey, md5sum("cfg-beta")) << name;
    int64_t sent = srv.bytesSent(beta);
    ASSERT_EQ(run(), "") << name;
    EXPECT_NE(srv.lastRequest(beta).find("If-None-Match: " + manifestETag), std::string::npos) << name;
    EXPECT_EQ(srv.bytesSent(beta), sent) << name << ": the channel's copy answers for it";

    setUpdateChannel("");
    int realmAsked = srv.requests(realmPath);
    ASSERT_EQ(run(), "") << name;
    EXPECT_EQ(srv.requests(realmPath), realmAsked + 1) << name;
    EXPECT_EQ(srv.lastRequest(realmPath).find("If-"), std::string::npos) << name << ": the channel's copy is not the realm's";
    EXPECT_EQ(readBuildInfo(dir.str()).buildKey, md5sum("cfg")) << name;
  }
}

TEST_F(KeptDocuments, ANotModifiedWithoutAKeptCopyIsAFailure) {
  makeClient(dir, oldBuild);
  srv.set(signedManifestPath, reply{304});
  EXPECT_EQ(run(), "cannot download /launcher/manifest.signed: 304 Not Modified (is the server up?)");
  // A kept file that is not one (another path, no validator, junk) is no
  // copy: the request asks for the document whole.
  serveSigned("cfg", {});
  for (const std::string& junk : {keptDocumentText({keysDocumentPath, manifestETag, "", "x"}),
                                  std::string("yarrowdune kept document 1\npath /launcher/manifest.signed\n\nx"),
                                  std::string("garbage")}) {
    plant(dir.at(keptManifestName), junk);
    EXPECT_EQ(run(), "") << junk;
    EXPECT_EQ(srv.lastRequest(signedManifestPath).find("If-"), std::string::npos) << junk;
  }
}

}  // namespace yd
