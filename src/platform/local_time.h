#pragma once
// The wall clock as the computer's own calendar time (its time zone).
#include <chrono>
#include <ctime>

namespace beaconry {

// `when` broken down in the local time zone; all fields zero when the system
// cannot convert it.
std::tm to_local_time(std::chrono::system_clock::time_point when);

}  // namespace beaconry
