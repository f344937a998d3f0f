// Civil time through the Windows C runtime, which converts no time before 1970.
#include "base/civil_time.h"

#include <chrono>

namespace bridge::base {

bool LocalCivilTime(std::int64_t secs, std::tm& tm, long& offset) {
  const auto tt = static_cast<std::time_t>(secs);
  if (tt < 0) {
    // Such a time takes the zone's standard offset and the proleptic Gregorian calendar.
    _tzset();
    offset = -static_cast<long>(_timezone);
    const std::chrono::sys_seconds local{std::chrono::seconds{secs + offset}};
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{local - day};
    tm = std::tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(hms.hours().count());
    tm.tm_min = static_cast<int>(hms.minutes().count());
    tm.tm_sec = static_cast<int>(hms.seconds().count());
    return true;
  }
  if (localtime_s(&tm, &tt) != 0) return false;
  std::tm utc{};
  if (gmtime_s(&utc, &tt) != 0) return false;
  utc.tm_isdst = tm.tm_isdst;
  offset = static_cast<long>(std::difftime(std::mktime(&tm), std::mktime(&utc)));
  return true;
}

std::tm UtcCivilTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

}  // namespace bridge::base
