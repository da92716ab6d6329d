// The encoder probe's thread and its waits.
#include "core/encoder_probe.h"

#include "encoders/vmix_controller.h"
#include "foundation/text_utils.h"
#include "platform/thread_start.h"

namespace beaconry {

EncoderProbe::EncoderProbe(Parts parts, ProbeTiming timing)
    : parts_(std::move(parts)), timing_(std::move(timing)) {}

EncoderProbe::~EncoderProbe() {
  stop();
}

EncoderSnapshot EncoderProbe::snapshot(const std::string& vmix_api_url) {
  std::lock_guard lock(mutex_);
  if (!started_ && !stop_) {
    // The new thread waits for this lock before its first store; starting it
    // here keeps the handle safe from a stop running at the same moment.
    // Without a thread, the answers stay unknown and the next call tries again.
    started_ = start_thread(thread_, [this, vmix_api_url] { run(vmix_api_url); });
  }
  return answers_;
}

EncoderProbe::Wait EncoderProbe::wait_until(const std::function<bool(const EncoderSnapshot&)>& done,
                                            std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_)
      return Wait::stopped;
    if (done(answers_))
      return Wait::done;
    if (wake_.wait_until(lock, deadline) == std::cv_status::timeout)
      return stop_ ? Wait::stopped : (done(answers_) ? Wait::done : Wait::timed_out);
  }
}

void EncoderProbe::stop() {
  std::thread probe;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    probe = std::move(thread_);
    wake_.notify_all();
  }
  // The probe ends after the exchange in progress (at most an encoder's time-out).
  if (probe.joinable())
    probe.join();
}

bool EncoderProbe::keep(Json EncoderSnapshot::*field, Json answer) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = answers_.*field != answer;
    answers_.*field = std::move(answer);
  }
  wake_.notify_all();
  return changed;
}

void EncoderProbe::run(const std::string& vmix_api_url) {
  for (long cycle = 1;; ++cycle) {
    const ProfileView view = parts_.profile();
    const std::string url =
        view.record.vmix_api_url.empty() ? vmix_api_url : view.record.vmix_api_url;
    const bool vmix_enabled = view.record.vmix_enabled;
    const bool obs_enabled = parts_.encoders.obs_enabled();
    bool vmix_up = false;
    bool obs_up = false;
    bool changed = false;
    {
      std::lock_guard lock(mutex_);
      if (stop_)
        return;
      vmix_up = flag_of(answers_.vmix, "connected");
      obs_up = flag_of(answers_.obs, "ok");
    }
    // An encoder neither in use nor reachable costs one probe every fifth cycle.
    const bool fifth = cycle % 5 == 0;
    if (vmix_enabled || vmix_up || fifth) {
      const VMixController client(url, timing_.vmix_timeout);
      changed = keep(&EncoderSnapshot::vmix, client.get_status());
    }
    if (obs_enabled || obs_up || fifth) {
      Json status;
      try {
        status = parts_.encoders.obs().get_status();
      } catch (const std::exception& error) {
        // Out of descriptors, for one: the next cycle tries again; an
        // exception leaving this thread would end the program.
        status = {{"ok", false}, {"error", error.what()}};
      }
      changed = keep(&EncoderSnapshot::obs, std::move(status)) || changed;
    }
    if (fifth && parts_.every_fifth_cycle)
      parts_.every_fifth_cycle();
    {
      std::lock_guard lock(mutex_);
      changed = changed || answers_.obs_enabled != obs_enabled;
      answers_.obs_enabled = obs_enabled;
    }
    wake_.notify_all();
    // The status the dashboards show has changed: they are told.
    if (changed && parts_.changed)
      parts_.changed();
    if (timing_.after_cycle)
      timing_.after_cycle(cycle);
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, timing_.cycle_pause, [this] { return stop_; }))
      return;
  }
}

}  // namespace beaconry
