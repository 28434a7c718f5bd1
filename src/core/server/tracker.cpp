#include "core/server/tracker.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "core/base/status.h"

namespace yd {

namespace {

constexpr std::string_view separator = "  \xE2\x80\xA2  ";  // two spaces, U+2022, two spaces
constexpr auto throttle = std::chrono::milliseconds(100);
// The speed is what arrived over this window: recent enough to follow a
// change of the link, long enough not to jump with every chunk.
constexpr auto speedWindow = std::chrono::seconds(3);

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

std::string speedText(double bytesPerSecond) {
  std::string out;
  char buf[64];
  if (bytesPerSecond >= 999500) {
    auto r = std::to_chars(buf, buf + sizeof buf, bytesPerSecond / 1e6, std::chars_format::fixed, 1);
    out.append(buf, r.ptr);
    out += " MB/s";
  } else {
    appendNumber(out, int64_t(bytesPerSecond / 1e3 + 0.5));
    out += " kB/s";
  }
  return out;
}

void tracker::showSpeed(monotonicClock::time_point t) {
  std::string text;
  if (!paused && (done < total || total <= 0)) {
    if (!recent_.empty()) {
      double secs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(t - recent_.front().first).count()) / 1e9;
      int64_t bytes = (done - held) - recent_.front().second;
      if (secs >= 1 && bytes >= 0) text = speedText(double(bytes) / secs);
    }
  }
  if (text == speedShown_) return;
  speedShown_ = text;
  downloadSpeed(text);
}

void tracker::add(int64_t n) {
  done += n;
  auto t = now();
  // The speed's window starts after the first chunk, whose time on the way is unknown.
  if (n > 0 && firstFetched == monotonicClock::time_point{}) firstFetched = t;
  if (firstFetched != monotonicClock::time_point{}) {
    recent_.emplace_back(t, done - held);
    while (recent_.size() > 2 && t - recent_[1].first >= speedWindow) recent_.pop_front();
  }
  bool neverShown = shown == monotonicClock::time_point{};
  if (!neverShown && t - shown < throttle && done < total) return;
  shown = t;
  showSpeed(t);

  std::string text = label;
  double pct = 0;
  if (total > 0) {
    text += sizePart(done, total);
    pct = 100.0 * double(done) / double(total);
    if (pct > 100) pct = 100;
    // The rate is of this run's own bytes, timed from the first of them.
    int64_t fetched = done - held;
    bool fetching = firstFetched != monotonicClock::time_point{};
    double secs =
        fetching ? double(std::chrono::duration_cast<std::chrono::nanoseconds>(t - firstFetched).count()) / 1e9 : 0;
    if (!paused && secs > 1 && fetched > 0 && done < total) {
      double rate = double(fetched) / secs;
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
