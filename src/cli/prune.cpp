/*
 * Checks the prune command's options, then has pruneTree work on the published tree under its
 * folder lock and reports the files and builds it returns. A dry run takes the same path and lock,
 * and differs in the flag passed down and the wording. Usage errors return 2 before the lock is
 * taken, failures 1.
 */
#include "core/tools/prune.h"

#include <cstdio>

#include "cli/cli.h"
#include "core/base/failure.h"
#include "core/base/quote.h"
#include "platform/folder_lock.h"

namespace yd {

int pruneCommand(const cliArgs& args) {
  std::vector<std::pair<std::string, std::string>> opts;
  if (!parseOptions(args, {"--out", "--keep"}, {"--dry-run"}, opts)) return 2;
  std::string out, keepText;
  bool dryRun = false;
  for (auto& [k, v] : opts) {
    if (k == "--out") out = v;
    if (k == "--keep") keepText = v;
    if (k == "--dry-run") dryRun = true;
  }
  int keep = 0;
  size_t used = 0;
  try {
    keep = std::stoi(keepText, &used);
  } catch (const std::exception&) {
    // Text that is no number, or one too large for an int, ends here; 0 cannot equal the length of
    // a nonempty text, so the check below refuses it.
    used = 0;
  }
  if (out.empty() || keepText.empty()) {
    std::fputs("yarrowdune-cli prune: --out and --keep are required\n", stderr);
    return 2;
  }
  // "3x" converts to 3 but uses 1 of 2 characters, so it is refused too.
  if (used != keepText.size() || keep < 1) {
    std::fputs("yarrowdune-cli prune: --keep takes a number of builds above 0\n", stderr);
    return 2;
  }
  try {
    folderLock lock(out);  // no publish meanwhile
    pruneOutcome o = pruneTree(out, keep, dryRun);
    const char* verb = dryRun ? "would remove" : "removed";
    for (const pruneOutcome::file& f : o.removed)
      std::printf("%s %s (%.1f MB)\n", verb, printable(f.path).c_str(), double(f.size) / 1e6);
    if (!o.note.empty()) std::printf("%s\n", printable(o.note).c_str());
    std::string kept;
    // Serials 4 and 5 become "4, 5"; an empty list prints as "none" below.
    for (int64_t s : o.kept) kept += (kept.empty() ? "" : ", ") + std::to_string(s);
    std::printf("kept %zu %s (serial %s); %s %zu %s, %s %.1f MB (%llu bytes)\n", o.kept.size(),
                o.kept.size() == 1 ? "build" : "builds", kept.empty() ? "none" : kept.c_str(), verb, o.removed.size(),
                o.removed.size() == 1 ? "file" : "files", dryRun ? "which would free" : "freed", double(o.freed) / 1e6,
                (unsigned long long)o.freed);
    return 0;
  } catch (const failure& f) {
    std::fprintf(stderr, "%s\n", printable(f.text()).c_str());
    return 1;
  }
}

}  // namespace yd
