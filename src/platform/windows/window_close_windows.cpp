// WM_CLOSE to each visible top-level window of the processes, which is what
// a click on the window's close button sends.
#include <windows.h>

#include <algorithm>

#include "platform/window_close.h"

namespace beaconry {

namespace {

struct CloseRequest {
  const std::vector<int>* pids;
  int posted = 0;
};

BOOL CALLBACK close_if_owned(HWND window, LPARAM context) {
  auto& request = *reinterpret_cast<CloseRequest*>(context);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (!::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER) != nullptr)
    return TRUE;
  if (std::find(request.pids->begin(), request.pids->end(), static_cast<int>(owner)) ==
      request.pids->end())
    return TRUE;
  if (::PostMessageW(window, WM_CLOSE, 0, 0))
    ++request.posted;
  return TRUE;
}

}  // namespace

WindowCloseOutcome post_close_to_windows(const std::vector<int>& pids) {
  WindowCloseOutcome outcome;
  outcome.available = true;
  CloseRequest request{&pids};
  ::EnumWindows(close_if_owned, reinterpret_cast<LPARAM>(&request));
  outcome.posted = request.posted;
  return outcome;
}

}  // namespace beaconry
