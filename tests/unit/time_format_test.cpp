#include "foundation/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

std::chrono::system_clock::time_point local_moment(int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(ClockTime, TheCLocaleShowsTwentyFourHoursWithLeadingZeros) {
  const struct {
    int hour, minute, second;
    const char* shown;
  } cases[] = {{13, 5, 9, "13:05:09"}, {0, 30, 0, "00:30:00"}, {9, 7, 59, "09:07:59"}};
  for (const auto& c : cases)
    EXPECT_EQ(format_clock_time(local_moment(c.hour, c.minute, c.second), std::locale::classic()),
              c.shown);
}

// A locale with a 12-hour clock, built from the system's locale sources into
// a folder of the test's own, shows its own format.
TEST(ClockTime, ALocaleWithATwelveHourClockShowsItsOwnFormat) {
  testing::TempDir dir;
  const std::string built = (dir.path() / "en_US.UTF-8").string();
  const std::string command = "localedef -i en_US -f UTF-8 '" + built + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    GTEST_SKIP() << "localedef cannot build en_US here (the locales package is missing)";
  testing::EnvGuard env;
  env.set("LOCPATH", dir.path().string());
  const std::locale american("en_US.UTF-8");
  EXPECT_EQ(format_clock_time(local_moment(13, 5, 9), american), "01:05:09 PM");
  EXPECT_EQ(format_clock_time(local_moment(0, 30, 0), american), "12:30:00 AM");
}

}  // namespace
}  // namespace beaconry
