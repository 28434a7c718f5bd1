#include "core/server/tracker.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "core/base/status.h"

namespace yd {

namespace {

constexpr std::string_view separator = "  \xE2\x80\xA2  ";  // two spaces, U+2022, two spaces
constexpr auto throttle = std::chrono::milliseconds(100);

// Formatting by hand: the Windows C runtime's printf differs from glibc's, and
// both builds must show the same texts.
void appendNumber(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Bytes as megabytes with one decimal: the double bytes / 1e6, rounded as
// printf's "%.1f" rounds it (the exact binary value, a true tie to even), so
// 1,050,000 gives 1.1 and 1,250,000 gives 1.2. to_chars does that the same on
// both builds.
void appendMegabytes(std::string& out, int64_t bytes) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, double(bytes) / 1000000, std::chars_format::fixed, 1);
  out.append(buf, r.ptr);
}

}  // namespace

std::string sizePart(int64_t done, int64_t total) {
  std::string out(separator);
  appendMegabytes(out, done);
  out += " / ";
  appendMegabytes(out, total);
  out += " MB";
  return out;
}

std::string durationText(int64_t seconds) {
  std::string out;
  if (seconds >= 3600) {
    appendNumber(out, seconds / 3600);
    out += 'h';
  }
  if (seconds >= 60) {
    appendNumber(out, seconds / 60 % 60);
    out += 'm';
  }
  appendNumber(out, seconds % 60);
  out += 's';
  return out;
}

void tracker::add(int64_t n) {
  done += n;
  auto t = now();
  bool neverShown = shown == monotonicClock::time_point{};
  if (!neverShown && t - shown < throttle && done < total) return;
  shown = t;

  std::string text = label;
  double pct = 0;
  if (total > 0) {
    text += sizePart(done, total);
    pct = 100.0 * double(done) / double(total);
    if (pct > 100) pct = 100;
    double secs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(t - start).count()) / 1e9;
    if (secs > 1 && done > 0 && done < total) {
      double rate = double(done) / secs;
      double left = double(total - done) / rate;
      // Beyond what a signed 64-bit count of nanoseconds holds (about 292
      // years) the estimate means nothing; it is shown at that ceiling.
      constexpr double ceiling = double(std::numeric_limits<int64_t>::max() / 1000000000);
      int64_t whole = left >= ceiling ? int64_t(ceiling) : int64_t(left);
      text += separator;
      text += durationText(whole);
      text += " left";
    }
  }
  progress(text, pct);
}

}  // namespace yd
