// BeaconryState: the updater's three operations and its background loop.
#include <thread>

#include "core/beaconry_state.h"

namespace beaconry {

namespace {

ActionResult updates_with_ok(const Json& status) {
  ActionResult result = Json::object();
  result["ok"] = true;
  for (const auto& [key, value] : status.items())
    result[key] = value;
  return result;
}

}  // namespace

ActionResult BeaconryState::get_update_status() {
  return updates_with_ok(updater_->get_status());
}

ActionResult BeaconryState::check_for_update() {
  return updates_with_ok(updater_->check());
}

ActionResult BeaconryState::install_update() {
  return updater_->install_and_restart();
}

void BeaconryState::start_update_loop() {
  {
    std::lock_guard lock(update_loop_->mutex);
    if (update_loop_->stop || update_loop_->started)
      return;
    update_loop_->started = true;
  }
  // Detached and owning what it uses: a check in progress never holds up
  // the end of the program, and never reaches a state that is gone.
  std::thread([updater = updater_, loop = update_loop_] {
    for (;;) {
      try {
        updater->check();
      } catch (const std::exception&) {
        // A failed check waits for the next round like any other.
      }
      std::unique_lock lock(loop->mutex);
      if (loop->wake.wait_for(lock, UPDATE_CHECK_INTERVAL, [&] { return loop->stop; }))
        return;
    }
  }).detach();
}

}  // namespace beaconry
