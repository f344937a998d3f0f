// Civil (calendar) time from the platform: the one place that asks it about the local zone.
#pragma once

#include <cstdint>
#include <ctime>

namespace bridge::base {

// The local civil time of `secs` (seconds since 1970, earlier times too) and the zone's offset
// east of UTC in seconds; false when the platform cannot convert it.
bool LocalCivilTime(std::int64_t secs, std::tm& tm, long& offset);
// The UTC civil time of `t`.
std::tm UtcCivilTime(std::time_t t);

}  // namespace bridge::base
