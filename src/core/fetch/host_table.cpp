/*
 * Picks a host for each request and drops hosts that keep failing. The out flag that failed sets
 * makes pick, anotherBut and ceiling pass a host over. What sawHttp2 records changes the in-flight
 * limit that pick and ceiling count with.
 */
#include "core/fetch/host_table.h"

#include <algorithm>

namespace yd {

namespace {
// Failed blobs in a row after which a host is left out.
constexpr int failuresToLeaveOut = 3;
}  // namespace

hostTable::hostTable(const std::string& own, bool ownHttp2, const std::vector<std::string>& mirrors, size_t perHost,
                     size_t perHttp2Host)
    : perHost_(perHost), perHttp2Host_(perHttp2Host) {
  hosts_.push_back({own});
  hosts_[0].http2 = ownHttp2;
  for (const std::string& m : mirrors) hosts_.push_back({m});
}

size_t hostTable::pick(const std::vector<char>& failed, size_t avoid, size_t turn) const {
  size_t n = hosts_.size();
  auto usable = [&](size_t h) { return !failed[h] && !hosts_[h].out; };
  // The first pass takes only hosts with room, the second full ones too; with three hosts and turn
  // 2, each goes 2, 0, 1.
  for (bool full : {false, true})
    for (size_t k = 0; k < n; ++k) {
      size_t h = (turn + k) % n;
      if (h != avoid && usable(h) && (full || hosts_[h].inFlight < hostCeiling(h))) return h;
    }
  return avoid != noHost && usable(avoid) ? avoid : noHost;
}

bool hostTable::anotherBut(const std::vector<char>& failed, size_t h) const {
  for (size_t k = 0; k < hosts_.size(); ++k)
    if (k != h && !failed[k] && !hosts_[k].out) return true;
  return false;
}

size_t hostTable::ceiling() const {
  size_t n = 0;
  for (size_t h = 0; h < hosts_.size(); ++h) n += hosts_[h].out ? 0 : hostCeiling(h);
  return std::max<size_t>(1, n);
}

bool hostTable::failed(size_t h) {
  // True comes at most once per host: the third failure in a row drops it, and later ones find it
  // out already.
  if (++hosts_[h].failures < failuresToLeaveOut || hosts_[h].out) return false;
  size_t in = 0;
  for (const host& o : hosts_) in += o.out ? 0 : 1;
  if (in > 1) hosts_[h].out = true;
  return hosts_[h].out;
}

bool hostTable::sawHttp2(size_t h) {
  if (hosts_[h].http2) return false;
  hosts_[h].http2 = true;
  return true;
}

void hostTable::rangesAre(size_t h, rangeSupport r) {
  // Compares by the enum's order, where a larger value means less support.
  if (int(r) > int(hosts_[h].ranges)) hosts_[h].ranges = r;
}

}  // namespace yd
