#include <time.h>

#include "platform/calendar.h"

namespace beaconry {

std::tm local_calendar(std::time_t seconds) {
  std::tm fields{};
  ::localtime_s(&fields, &seconds);
  return fields;
}

std::tm utc_calendar(std::time_t seconds) {
  std::tm fields{};
  ::gmtime_s(&fields, &seconds);
  return fields;
}

std::time_t seconds_from_utc_calendar(std::tm fields) {
  return ::_mkgmtime(&fields);
}

}  // namespace beaconry
