#pragma once
// One copy per user: a second launch hands over to the running one.
#include <string>

namespace beaconry {

inline constexpr const char* kInstanceAppId = "orvane-beaconry";

// True when a copy of this application answers on `port` and (with
// `raise_window`) was asked to show its window. An answer from any other
// program, or from a copy without a window, gives false.
bool _hand_off_to_running_instance(bool raise_window, int port);

}  // namespace beaconry
