// Ctrl+C, Ctrl+Break, the console window closing, log-off and shutdown
// reach a console program through its control handler, on a thread of the
// system's; the handler hands them to whichever thread waits below.
#include <windows.h>

#include <utility>

#include "platform/stop_requests.h"
#include "platform/thread_start.h"

namespace beaconry {

namespace {

// Auto-reset: each request wakes one wait.
HANDLE stop_event() {
  static const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

BOOL WINAPI take_stop_request(DWORD kind) {
  switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ::SetEvent(stop_event());
      // For a close, log-off or shutdown the system ends the process once
      // the handler returns: give the orderly stop the few seconds it allows.
      if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT)
        ::Sleep(5000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void hold_stop_requests() {
  stop_event();
  ::SetConsoleCtrlHandler(take_stop_request, TRUE);
}

void wait_for_stop_request() {
  ::WaitForSingleObject(stop_event(), INFINITE);
}

StopRequestWatch::StopRequestWatch(std::function<void()> on_stop) {
  hold_stop_requests();
  const bool started = start_thread(waiter_, [this, on_stop = std::move(on_stop)] {
    wait_for_stop_request();
    if (!over_.load())
      on_stop();
  });
  // With no thread to take them, the requests take their default action.
  if (!started)
    ::SetConsoleCtrlHandler(take_stop_request, FALSE);
}

StopRequestWatch::~StopRequestWatch() {
  if (!waiter_.joinable())
    return;
  over_.store(true);
  ::SetEvent(stop_event());
  waiter_.join();
}

}  // namespace beaconry
