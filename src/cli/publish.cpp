#include "core/tools/publish.h"

#include <cstdio>

#include "cli/cli.h"
#include "core/base/failure.h"
#include "core/base/quote.h"
#include "platform/files.h"

namespace yd {
namespace {

// "FILE=NAME": the first "=" whose left side names a file splits it, so that
// both file names and blob names may hold "=". A text that names a file as a
// whole is the file alone.
publishBlob blobOption(const std::string& v) {
  if (fileExists(v)) return {v, ""};
  for (size_t eq = v.find('='); eq != std::string::npos; eq = v.find('=', eq + 1)) {
    if (fileExists(v.substr(0, eq))) return {v.substr(0, eq), v.substr(eq + 1)};
  }
  size_t eq = v.find('=');  // nothing there: the error will name the first candidate
  if (eq == std::string::npos) return {v, ""};
  return {v.substr(0, eq), v.substr(eq + 1)};
}

}  // namespace

int publishCommand(const cliArgs& args) {
  std::vector<std::pair<std::string, std::string>> opts;
  if (!parseOptions(args, {"--out", "--build-config", "--blob", "--exe", "--launcher", "--message"}, {}, opts))
    return 2;
  publishRequest q;
  for (auto& [k, v] : opts) {
    if (k == "--out") q.out = v;
    if (k == "--build-config") q.buildConfig = v;
    if (k == "--blob") q.blobs.push_back(blobOption(v));
    if (k == "--exe") q.exe = v;
    if (k == "--launcher") q.launcher = v;
    if (k == "--message") q.message = v;
  }
  if (q.out.empty() || q.buildConfig.empty()) {
    std::fputs("yarrowdune-cli publish: --out and --build-config are required\n", stderr);
    return 2;
  }
  try {
    publishResult r = publish(q);
    std::printf("published build %s with %zu blobs into %s\n", r.build.c_str(), r.blobs.size(), q.out.c_str());
    return 0;
  } catch (const failure& f) {
    std::fprintf(stderr, "%s\n", printable(f.what()).c_str());
    return 1;
  }
}

}  // namespace yd
