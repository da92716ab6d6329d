#include "foundation/time_format.h"

#include <iomanip>
#include <sstream>

#include "platform/local_time.h"

namespace beaconry {

namespace {

const std::locale& operator_locale() {
  static const std::locale chosen = [] {
    try {
      return std::locale("");
    } catch (const std::runtime_error&) {
      // A locale the system lacks: the C one's 24-hour clock.
      return std::locale::classic();
    }
  }();
  return chosen;
}

}  // namespace

std::string format_clock_time(std::chrono::system_clock::time_point when) {
  return format_clock_time(when, operator_locale());
}

std::string format_clock_time(std::chrono::system_clock::time_point when,
                              const std::locale& locale) {
  const std::tm local = to_local_time(when);
  std::ostringstream out;
  out.imbue(locale);
  out << std::put_time(&local, "%X");
  return out.str();
}

}  // namespace beaconry
