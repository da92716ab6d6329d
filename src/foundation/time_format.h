#pragma once
// The one way a clock time is written where an operator reads it: the log
// panel, the live banner, the dashboards and the tray all show this text.
#include <chrono>
#include <locale>
#include <string>

namespace beaconry {

// `when` in local time, in the locale's time format (LC_ALL, LC_TIME or
// LANG, read once); 24-hour HH:MM:SS under the C and POSIX locales or when
// the environment names a locale the system does not have.
std::string format_clock_time(std::chrono::system_clock::time_point when);

// The same in a given locale.
std::string format_clock_time(std::chrono::system_clock::time_point when,
                              const std::locale& locale);

}  // namespace beaconry
