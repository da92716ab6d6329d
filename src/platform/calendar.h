#pragma once
// Clock seconds to calendar fields and back, the way each system's C
// library does it safely from any thread.
#include <ctime>

namespace beaconry {

// The calendar fields of `seconds` in this computer's time zone.
std::tm local_calendar(std::time_t seconds);
// The calendar fields of `seconds` in UTC.
std::tm utc_calendar(std::time_t seconds);
// The seconds of UTC calendar fields (normalised as mktime does); -1 when
// they name no time the system can hold.
std::time_t seconds_from_utc_calendar(std::tm fields);

}  // namespace beaconry
