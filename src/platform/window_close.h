#pragma once
// Asking another program to close its windows, the way a click on a window's
// close button does, never by ending the process.
#include <vector>

namespace beaconry {

struct WindowCloseOutcome {
  bool available = false;  // this desktop lets us ask at all
  int posted = 0;          // visible top-level windows that were asked to close
};

// Posts the close request to every visible top-level window owned by one of
// `pids` and returns without waiting for the program.
WindowCloseOutcome post_close_to_windows(const std::vector<int>& pids);

}  // namespace beaconry
