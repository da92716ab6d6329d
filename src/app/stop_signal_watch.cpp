#include "app/stop_signal_watch.h"

#include <pthread.h>

#include <csignal>
#include <utility>

namespace beaconry {

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop)
    : waiter_([this, on_stop = std::move(on_stop)] {
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGINT);
        sigaddset(&stop_signals, SIGTERM);
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        if (!over_.load())
          on_stop();
      }) {}

StopSignalWatch::~StopSignalWatch() {
  over_.store(true);
  // Wakes the waiter, whose sigwait takes this signal.
  pthread_kill(waiter_.native_handle(), SIGTERM);
  waiter_.join();
}

}  // namespace beaconry
