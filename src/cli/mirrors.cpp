/*
 * Checks the mirrors of a published tree and prints one line for each. mirrorsCommand reads the
 * options, checkMirrors does the asking, and reportLine words each report, with firstFew
 * shortening its lists. The exit code is 2 for a wrong command line, 1 when a mirror is not in
 * step or a failure is thrown, and 0 otherwise.
 */
#include "core/tools/mirror_check.h"

#include <cstdio>

#include "cli/cli.h"
#include "core/base/failure.h"
#include "core/base/quote.h"
#include "platform/http.h"

namespace yd {
namespace {

// Keys named per list: enough to look one up, few enough for one line.
constexpr size_t keysShown = 3;

// With keys a to e the result is "a, b, c, …"; with exactly three there is no ellipsis. The text
// function must return a std::string, since the separator in front of it is a plain literal.
template <typename T, typename F>
std::string firstFew(const std::vector<T>& items, F text) {
  std::string s;
  for (size_t i = 0; i < items.size() && i < keysShown; ++i) s += (i ? ", " : "") + text(items[i]);
  if (items.size() > keysShown) s += ", …";
  return s;
}

// An unreachable mirror gets its reason alone, without counts. Otherwise empty lists are left out,
// giving for example "URL: 118 of 120 blobs, 2 missing (k1, k2), 3.4 s".
std::string reportLine(const mirrorReport& r) {
  if (!r.unreachable.empty()) return r.url + ": unreachable (" + r.unreachable + ")";
  std::string line = r.url + ": " + std::to_string(r.held) + " of " + std::to_string(r.blobs) + " blobs";
  if (!r.missing.empty())
    line += ", " + std::to_string(r.missing.size()) + " missing (" +
            firstFew(r.missing, [](const std::string& k) { return k; }) + ")";
  if (!r.otherSizes.empty())
    line += ", " + std::to_string(r.otherSizes.size()) + " of another size (" +
            firstFew(r.otherSizes, [](const mirrorReport::otherSize& o) {
              return o.ekey + ": " + std::to_string(o.size) + " bytes, not " + std::to_string(o.expected);
            }) +
            ")";
  if (!r.failed.empty())
    line += ", " + std::to_string(r.failed.size()) + " failed (" +
            firstFew(r.failed, [](const mirrorReport::failedBlob& f) { return f.ekey + ": " + f.why; }) + ")";
  char took[32];
  // The count is in thousandths of a second: 3400 prints as 3.4 s.
  std::snprintf(took, sizeof took, ", %.1f s", double(r.took.count()) / 1000);
  return line + took;
}

}  // namespace

int mirrorsCommand(const cliArgs& args) {
  std::vector<std::pair<std::string, std::string>> opts;
  if (!parseOptions(args, {"--out", "--cacert"}, {}, opts)) return 2;
  std::string out;
  for (auto& [k, v] : opts) {
    if (k == "--out") out = v;
    if (k != "--cacert") continue;
    // An empty answer means the file was accepted. This has to come before checkMirrors, so that
    // its connections use these authorities.
    std::string why = trustCertificates(v);
    if (!why.empty()) {
      std::fprintf(stderr, "yarrowdune-cli mirrors: --cacert: %s\n", printable(why).c_str());
      return 2;
    }
  }
  if (out.empty()) {
    std::fputs("yarrowdune-cli mirrors: --out is required\n", stderr);
    return 2;
  }
  try {
    std::vector<mirrorReport> reports = checkMirrors(out);
    // Without mirrors the loop below does not run and the exit code is 0.
    if (reports.empty()) std::printf("the current build of %s lists no mirrors\n", printable(out).c_str());
    bool behind = false;
    for (const mirrorReport& r : reports) {
      std::printf("%s\n", printable(reportLine(r)).c_str());
      // Only noted here, so that the mirrors after one that is behind are still printed.
      behind = behind || !r.inStep();
    }
    return behind ? 1 : 0;
  } catch (const failure& f) {
    std::fprintf(stderr, "%s\n", printable(f.what()).c_str());
    return 1;
  }
}

}  // namespace yd
