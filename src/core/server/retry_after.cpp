/*
 * Turns a Retry-After value into a wait between zero and a given maximum. retryAfterDelay first
 * tries the value as plain digits, then as a date through httpDate, which checks fixed columns and
 * counts the days with daysFromCivil.
 */
#include "core/server/retry_after.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace yd {

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // unsigned(-3) wraps around, so adding it subtracts 3: March becomes month 0, January 10.
  const unsigned doy = (153 * (m + (m > 2 ? unsigned(-3) : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

std::optional<int64_t> number(const std::string& s, size_t at, size_t width) {
  if (at + width > s.size()) return std::nullopt;
  int64_t n = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    n = n * 10 + (s[i] - '0');
  }
  return n;
}

}  // namespace

std::optional<int64_t> httpDate(const std::string& v) {
  if (v.size() != 29 || v.compare(3, 2, ", ") != 0 || v.compare(25, 4, " GMT") != 0) return std::nullopt;
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // The offset into `months` gives the month: "Feb" is at 3, so 3 / 3 + 1 = 2. An offset that is
  // no multiple of 3 is a match across two names, such as "anF".
  const char* m = std::strstr(months, v.substr(8, 3).c_str());
  if (!m || (m - months) % 3 != 0 || v[7] != ' ' || v[11] != ' ' || v[16] != ' ' || v[19] != ':' || v[22] != ':')
    return std::nullopt;
  auto day = number(v, 5, 2), year = number(v, 12, 4), h = number(v, 17, 2), mi = number(v, 20, 2),
       s = number(v, 23, 2);
  if (!day || !year || !h || !mi || !s || *day < 1 || *day > 31 || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  return daysFromCivil(*year, unsigned((m - months) / 3 + 1), unsigned(*day)) * 86400 + *h * 3600 + *mi * 60 + *s;
}

std::chrono::seconds retryAfterDelay(const std::string& value, std::chrono::system_clock::time_point now,
                                     std::chrono::seconds longest) {
  int64_t secs = 0;
  // Twelve digits at most keep stoll within range; a longer run of digits fails httpDate too and
  // gives zero.
  if (!value.empty() && value.size() <= 12 && value.find_first_not_of("0123456789") == std::string::npos) {
    secs = std::stoll(value);
  } else if (auto at = httpDate(value)) {
    secs = *at - std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  }
  if (secs <= 0) return std::chrono::seconds(0);
  return std::chrono::seconds(std::min<int64_t>(secs, longest.count()));
}

}  // namespace yd
