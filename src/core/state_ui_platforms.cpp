// The Facebook, browser-assistant, TikTok and Instagram status objects the
// dashboard state, the preflight and problem reports read.
#include "core/beaconry_state.h"

namespace beaconry {

namespace {
// Long enough that a 1-second poll mostly reads memory, short enough that a
// change made outside this program (another copy, the keyring's own tool)
// shows within a couple of polls.
constexpr std::chrono::milliseconds kPlatformStatusMaxAge{2000};
}  // namespace

BeaconryState::PlatformStatusCopy BeaconryState::_platform_statuses_for_ui() const {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(platform_status_mutex_);
    if (platform_status_copy_ &&
        std::chrono::steady_clock::now() - platform_status_taken_ < kPlatformStatusMaxAge)
      return *platform_status_copy_;
    generation = platform_status_generation_;
  }
  // Read outside every lock: a keyring may take seconds to answer.
  PlatformStatusCopy fresh{facebook_oauth_->get_status(), tiktok_->get_status(),
                           instagram_->get_status()};
  std::lock_guard lock(platform_status_mutex_);
  // A refresh while the store was read may have changed what it holds: the
  // copy is then not kept, so the next poll reads again.
  if (generation == platform_status_generation_) {
    platform_status_copy_ = fresh;
    platform_status_taken_ = std::chrono::steady_clock::now();
  }
  return fresh;
}

Json BeaconryState::_facebook_status_for_ui() const {
  return _platform_statuses_for_ui().facebook;
}

Json BeaconryState::_browser_assist_status_for_ui() const {
  return facebook_browser_assist_->get_status();
}

Json BeaconryState::_tiktok_status_for_ui() const {
  return _platform_statuses_for_ui().tiktok;
}

Json BeaconryState::_instagram_status_for_ui() const {
  return _platform_statuses_for_ui().instagram;
}

}  // namespace beaconry
