/*
 * Separates --deep from the other arguments, runs verifyClient on the folder and prints a line for
 * each problem it reports, then a summary with the counts. The exit code is 0 only when no problem
 * was counted; problems and failures both return 1, and usage errors 2.
 */
#include "core/tools/verify.h"

#include <cstdio>

#include "cli/cli.h"
#include "core/base/failure.h"
#include "core/base/quote.h"

namespace yd {

int verifyCommand(const cliArgs& args) {
  // "--deep" takes an optional "all", which parseOptions cannot express.
  cliArgs rest;
  deepCheck deep = deepCheck::none;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--deep") {
      rest.push_back(args[i]);
    } else if (i + 1 < args.size() && args[i + 1] == "all") {
      deep = deepCheck::all;
      // Steps over "all", which parseOptions would otherwise reject as an unexpected argument.
      ++i;
    } else {
      // A bare --deep also replaces an earlier "--deep all", as the last one given decides.
      deep = deepCheck::added;
    }
  }
  std::vector<std::pair<std::string, std::string>> opts;
  if (!parseOptions(rest, {"--dir"}, {}, opts)) return 2;
  std::string dir;
  // --dir is the one name parseOptions accepts here, so the name needs no test.
  for (auto& [k, v] : opts) dir = v;
  if (dir.empty()) {
    std::fputs("yarrowdune-cli verify: --dir is required\n", stderr);
    return 2;
  }
  try {
    verifyCounts c =
        verifyClient(dir, deep, [](const verifyProblem& p) { std::printf("%s\n", printable(problemLine(p)).c_str()); });
    // Without --deep no blob is read: the line must not suggest they were.
    std::string blobs = deep == deepCheck::none
                            ? " (entry headers only: --deep also reads the blobs the launcher added, --deep all every blob)"
                            : ", " + std::to_string(c.blobs) + (c.blobs == 1 ? " blob" : " blobs");
    std::printf("verified %llu index files, %llu records in %llu archives%s: %llu %s\n",
                (unsigned long long)c.indexFiles, (unsigned long long)c.records, (unsigned long long)c.archives,
                blobs.c_str(), (unsigned long long)c.problems, c.problems == 1 ? "problem" : "problems");
    return c.problems == 0 ? 0 : 1;
  } catch (const failure& f) {
    std::fprintf(stderr, "%s\n", printable(f.what()).c_str());
    return 1;
  }
}

}  // namespace yd
