#pragma once
// The background encoder probe: one thread asks vMix and OBS for their
// status every cycle and keeps the last answers, so a status snapshot is a
// copy from memory and never waits for an encoder. Its lock guards only the
// answers and its flags, and is never held across a request.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/encoder_access.h"
#include "core/profile_access.h"
#include "foundation/json_writer.h"

namespace beaconry {

// How often the background probe asks the encoders for their status.
struct ProbeTiming {
  std::chrono::milliseconds cycle_pause{2000};
  double vmix_timeout = 1.5;  // seconds
  // Test seam: called on the probe thread after each cycle with its number.
  std::function<void(long)> after_cycle = {};
};

// The probe's last answers: vMix's status, OBS's status, and whether OBS
// was in use at that cycle. Empty objects until the encoder was asked.
struct EncoderSnapshot {
  Json vmix = Json::object();
  Json obs = Json::object();
  bool obs_enabled = false;
};

class EncoderProbe {
 public:
  struct Parts {
    ProfileReader profile;
    EncoderAccess encoders;
    // Every fifth cycle: the keyring may change behind our back.
    std::function<void()> every_fifth_cycle;
    // After an answer that differs from the last one, with no lock held.
    std::function<void()> changed = {};
  };
  EncoderProbe(Parts parts, ProbeTiming timing);
  ~EncoderProbe();
  EncoderProbe(const EncoderProbe&) = delete;
  EncoderProbe& operator=(const EncoderProbe&) = delete;

  // A copy of the last answers; the first call starts the probe, asking the
  // vMix at `vmix_api_url` while the working copy names none.
  EncoderSnapshot snapshot(const std::string& vmix_api_url);

  enum class Wait { done, stopped, timed_out };
  // Until `done` holds for the answers (checked now and after every answer
  // the probe keeps), the probe stops, or `deadline` passes.
  Wait wait_until(const std::function<bool(const EncoderSnapshot&)>& done,
                  std::chrono::steady_clock::time_point deadline);

  // Ends the probe after the exchange in progress; it never starts again.
  void stop();

 private:
  void run(const std::string& vmix_api_url);
  // Stores the answer; true when it differs from the last one.
  bool keep(Json EncoderSnapshot::*field, Json answer);

  Parts parts_;
  ProbeTiming timing_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  EncoderSnapshot answers_;
  bool started_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace beaconry
