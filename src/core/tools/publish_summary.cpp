#include "core/tools/publish_summary.h"

#include <chrono>
#include <cstdio>

namespace yd {

std::string utcMinute(int64_t unixSeconds) {
  using namespace std::chrono;
  sys_seconds t{seconds(unixSeconds)};
  sys_days day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss<seconds> time(t - day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld UTC", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), (long long)time.hours().count(), (long long)time.minutes().count());
  return buf;
}

std::string publishSummary(const publishResult& r, bool isSigned) {
  uint64_t added = 0, addedBytes = 0;
  for (const publishedBlob& b : r.blobs) {
    if (b.existed) continue;
    ++added;
    addedBytes += uint64_t(b.size);
  }
  char sizes[128];
  std::snprintf(sizes, sizeof sizes, "%zu %s, %llu new (%.1f MB), %llu unchanged", r.blobs.size(),
                r.blobs.size() == 1 ? "blob" : "blobs", (unsigned long long)added, double(addedBytes) / 1e6,
                (unsigned long long)(r.blobs.size() - added));
  std::string tail = !isSigned ? "unsigned" : r.expires > 0 ? "expires " + utcMinute(r.expires) : "never expires";
  return "build " + r.build + ", serial " + std::to_string(r.serial) + ": " + sizes + "; " + tail;
}

}  // namespace yd
