/*
 * Splits a time point into calendar fields, local or UTC, at whole seconds. Each call fills its
 * own struct, so threads share no buffer, and a time the runtime rejects gives an all-zero tm.
 */
#include <time.h>

#include "platform/local_time.h"

namespace beaconry {

std::tm to_local_time(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (::localtime_s(&local, &seconds) != 0)
    return std::tm{};
  return local;
}

std::tm to_utc_time(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  if (::gmtime_s(&utc, &seconds) != 0)
    return std::tm{};
  return utc;
}

}  // namespace beaconry
