/*
 * Converts between Unix seconds and UTC calendar text through std::chrono's calendar types. Text
 * goes down to the minute, so parsing what utcText wrote gives the start of that minute, not the
 * exact second.
 */
#include "core/base/utc_text.h"

#include <chrono>
#include <cstdio>

namespace yd {

std::string utcText(int64_t unixSeconds) {
  using namespace std::chrono;
  sys_seconds t{seconds(unixSeconds)};
  // floor rounds towards the past, so the time of day is never negative: -1 gives 1969-12-31
  // 23:59.
  sys_days day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss hms(t - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d UTC", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()));
  return text;
}

std::string utcDayText(int64_t unixSeconds) {
  using namespace std::chrono;
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  year_month_day ymd(floor<days>(sys_seconds{seconds(unixSeconds)}));
  return std::to_string(unsigned(ymd.day())) + " " + months[unsigned(ymd.month()) - 1];
}

bool parseUtcText(const std::string& text, int64_t& unixSeconds) {
  using namespace std::chrono;
  std::string t = text;
  if (t.size() > 4 && t.compare(t.size() - 4, 4, " UTC") == 0) t.resize(t.size() - 4);
  // Ten characters are a date alone; with midnight added it has the 16 the check below requires.
  if (t.size() == 10) t += " 00:00";
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  char tail = 0;
  // `tail` catches a leftover character: a full match converts exactly five fields, a sixth means
  // trailing text.
  if (t.size() != 16 || std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5 ||
      t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || h > 23 || mi > 59 || h < 0 || mi < 0)
    return false;
  year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  // ok() refuses days the calendar lacks, such as 30 February; `unixSeconds` is untouched on every
  // failure.
  if (!ymd.ok() || y < 1970) return false;
  // 1970-01-02 01:01 gives 1 * 86400 + 3600 + 60 = 90060.
  unixSeconds = int64_t(sys_days(ymd).time_since_epoch().count()) * 86400 + h * 3600 + mi * 60;
  return true;
}

int64_t unixNow() {
  using namespace std::chrono;
  return int64_t(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace yd
