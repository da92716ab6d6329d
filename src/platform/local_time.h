#pragma once
// The wall clock as calendar time: the computer's own (its time zone) or UTC.
#include <chrono>
#include <ctime>

namespace beaconry {

// `when` broken down in the local time zone; all fields zero when the system
// cannot convert it.
std::tm to_local_time(std::chrono::system_clock::time_point when);

// The same in UTC, for stamps that must not depend on the time zone.
std::tm to_utc_time(std::chrono::system_clock::time_point when);

}  // namespace beaconry
