#pragma once
// The live check: after START LIVE it asks each enabled platform's encoder
// and, where the platform offers one, the platform's own status, until every
// platform that answers says it is receiving or the watch time is over. It
// owns its watching thread and its result; rounds run holding no lock but
// the round lock, which only keeps two rounds from overlapping.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/encoder_access.h"
#include "core/live_check.h"
#include "core/profile_access.h"
#include "foundation/action_result.h"
#include "stream_services/facebook_oauth.h"
#include "stream_services/youtube_oauth.h"

namespace beaconry {

struct LiveCheckObsPlan;  // which OBS output carries which platform

// How long and how often the live check watches after START LIVE.
struct LiveCheckTiming {
  std::chrono::milliseconds interval{std::chrono::seconds(10)};
  std::chrono::milliseconds duration{std::chrono::minutes(3)};
  // When a round has not fully answered by then, what has answered is shown
  // with the peers still awaited, well within the operator's 10 s.
  std::chrono::milliseconds first_answer{std::chrono::seconds(6)};
  // Sent bytes are compared across at least this long: an output asked
  // twice within a few milliseconds may not have sent a packet in between.
  std::chrono::milliseconds byte_gap{std::chrono::seconds(2)};
};

class LiveCheck {
 public:
  struct Parts {
    ProfileReader profile;
    EncoderAccess encoders;
    YouTubeOAuthManager& youtube;
    YouTubeOAuthManager& youtube_guest;
    FacebookOAuthManager& facebook;
    std::function<std::chrono::system_clock::time_point()> wall_now;
    std::function<void(const std::string&)> log;
    std::function<void()> notify_ui;
    // The Aitum Multistream file's status: `installed`, `outputs` [{name}].
    std::function<Json()> aitum_status;
  };
  LiveCheck(Parts parts, LiveCheckTiming timing);
  ~LiveCheck();
  LiveCheck(const LiveCheck&) = delete;
  LiveCheck& operator=(const LiveCheck&) = delete;

  // Starts watching on its own thread (ending a watch under way) and
  // returns at once.
  void start();
  // One round now, answered when it ends.
  ActionResult run_round();
  // The last result, from memory; null before the first round.
  Json last() const;
  // Ends the watch (the round in progress ends within its clients'
  // time-outs) and marks the result Stopped, keeping the last round's
  // platforms and sentence.
  void stop();

 private:
  void end_watch();
  void mark_stopped();
  Json round();
  Json assemble(const ProfileRecord& record, bool obs_on, const LiveCheckObsPlan& plan,
                std::vector<LiveCheckProbe> probes, const std::optional<Json>& vmix_answer,
                const std::optional<std::pair<Json, Json>>& obs_answer,
                const std::map<std::string, ActionResult>& youtube_answers,
                const std::optional<ActionResult>& facebook_answer,
                const std::map<std::string, std::future<ActionResult>>& youtube_asked,
                bool facebook_pending, bool partial);
  void publish_partial(Json result);
  void watch();

  Parts parts_;
  LiveCheckTiming timing_;
  std::mutex control_mutex_;  // start and stop, never held by the thread
  std::mutex round_mutex_;    // one round at a time
  mutable std::mutex mutex_;  // the fields below
  std::condition_variable wake_;
  Json result_;
  std::string sentence_;
  long long obs_bytes_ = -1;
  std::map<std::string, long long> aitum_bytes_;  // by Aitum output name
  std::chrono::steady_clock::time_point bytes_sampled_{};
  // The verdicts of the last comparison, kept for rounds within the gap.
  bool obs_stalled_ = false;
  std::map<std::string, bool> aitum_stalled_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace beaconry
