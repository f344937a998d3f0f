// Civil time through the POSIX reentrant conversions.
#include "base/civil_time.h"

namespace bridge::base {

bool LocalCivilTime(std::int64_t secs, std::tm& tm, long& offset) {
  const auto tt = static_cast<std::time_t>(secs);
  if (localtime_r(&tt, &tm) == nullptr) return false;
  offset = tm.tm_gmtoff;
  return true;
}

std::tm UtcCivilTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

}  // namespace bridge::base
