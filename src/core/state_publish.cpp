// BeaconryState: the one place where "the dashboard state changed" is known.
#include "core/beaconry_state.h"

namespace beaconry {

std::uint64_t BeaconryState::subscribe(StateSubscriber subscriber) {
  std::lock_guard lock(subscribers_mutex_);
  const std::uint64_t id = next_subscriber_id_++;
  subscribers_.emplace_back(id, std::make_shared<const StateSubscriber>(std::move(subscriber)));
  return id;
}

void BeaconryState::unsubscribe(std::uint64_t id) {
  {
    std::lock_guard lock(subscribers_mutex_);
    std::erase_if(subscribers_, [id](const auto& entry) { return entry.first == id; });
  }
  // A delivery that copied the list before the removal ends first.
  std::lock_guard wait(delivery_mutex_);
}

void BeaconryState::publish() {
  // The list is copied under the delivery lock, so a subscriber removed
  // before the copy is never called, and unsubscribe waits for one after it;
  // versions reach every subscriber in order.
  std::lock_guard delivery(delivery_mutex_);
  std::vector<std::shared_ptr<const StateSubscriber>> targets;
  {
    std::lock_guard lock(subscribers_mutex_);
    targets.reserve(subscribers_.size());
    for (const auto& entry : subscribers_)
      targets.push_back(entry.second);
  }
  const std::uint64_t version = state_version_.fetch_add(1) + 1;
  for (const auto& target : targets) {
    if (*target)
      (*target)(version);
  }
  // The dashboards' event streams hear of every published change, the
  // encoder probe's and the platform refresh's included.
  if (ui_)
    ui_->events().state_changed();
}

}  // namespace beaconry
