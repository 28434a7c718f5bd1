/*
 * Formats Unix seconds as a UTC date and time, dropping the seconds, and reads the system clock.
 */
#include "core/base/utc_text.h"

#include <chrono>
#include <cstdio>

namespace yd {

std::string utcText(int64_t unixSeconds) {
  using namespace std::chrono;
  sys_seconds t{seconds(unixSeconds)};
  // floor rounds down before 1970 too: -1 falls on 1969-12-31 at 23:59, so the time of day is
  // never negative.
  sys_days day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss hms(t - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d UTC", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()));
  return text;
}

int64_t unixNow() {
  using namespace std::chrono;
  return int64_t(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace yd
