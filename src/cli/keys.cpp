/*
 * Turns the options of the keys command into one request, reads the secret root keys from their
 * files and has publishKeys make the signed document. The command line is checked first, so a
 * wrong one ends with 2 before a key file is read; a failure thrown after that ends with 1.
 */
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "core/base/failure.h"
#include "core/base/quote.h"
#include "core/base/utc_text.h"
#include "core/tools/keys_publish.h"
#include "core/tools/signing_key.h"

namespace yd {

int keysCommand(const cliArgs& args) {
  std::vector<std::pair<std::string, std::string>> opts;
  if (!parseOptions(args, {"--out", "--root", "--new-root", "--release", "--expires"}, {}, opts)) return 2;
  keysRequest q;
  std::string rootFile, newRootFile;
  // A repeated --release adds another key, while a repeat of any other option replaces the value
  // given before.
  for (auto& [k, v] : opts) {
    if (k == "--out") q.out = v;
    if (k == "--root") rootFile = v;
    if (k == "--new-root") newRootFile = v;
    if (k == "--release") q.releases.push_back(v);
    // parseDays has already printed the reason when it returns false, so nothing is added here.
    if (k == "--expires" && !parseDays("keys", v, q.expiresDays)) return 2;
  }
  if (q.out.empty() || rootFile.empty()) {
    std::fputs("yarrowdune-cli keys: --out and --root are required\n", stderr);
    return 2;
  }
  try {
    q.rootKey = readSigningKey(rootFile);
    if (!newRootFile.empty()) q.newRootKey = readSigningKey(newRootFile);
    keysResult r = publishKeys(q);
    // The part about expiry appears only for a document that has one. Its joined text is a
    // temporary, whose c_str() stays valid because temporaries live until the whole printf call is
    // done.
    std::printf("keys document version %lld signed by the root %s with %zu release %s into %s%s\n",
                (long long)r.version, r.root.c_str(), q.releases.size(), q.releases.size() == 1 ? "key" : "keys",
                q.out.c_str(),
                r.expires > 0 ? ("; launchers refuse it from " + utcText(r.expires) + ": sign the next one before").c_str()
                              : "");
    if (!r.warning.empty()) std::fprintf(stderr, "warning: %s\n", printable(r.warning).c_str());
    return 0;
  } catch (const failure& f) {
    std::fprintf(stderr, "%s\n", printable(f.what()).c_str());
    return 1;
  }
}

}  // namespace yd
