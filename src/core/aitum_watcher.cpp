#include "core/aitum_watcher.h"

#include <algorithm>
#include <exception>

namespace beaconry {

namespace {

std::string join_names(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

AitumWatcher::AitumWatcher(Hooks hooks, AitumWatchTiming timing)
    : hooks_(std::move(hooks)), timing_(timing) {}

AitumWatcher::~AitumWatcher() {
  stop();
}

void AitumWatcher::watch(std::vector<AitumWrite> writes) {
  std::thread ended;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_)
      return;
    parked_.clear();
    for (auto& write : writes)
      parked_.push_back({std::move(write), ++next_sequence_});
    // A cancel may have told the running thread to stop a moment ago; these
    // writes are newer than that cancel, so the thread carries on with them.
    stop_ = false;
    if (running_) {
      wake_.notify_all();
      return;
    }
    running_ = true;
    ended = std::move(thread_);  // decided to end under this lock; at most finishing a log line
    thread_ = std::thread(&AitumWatcher::run, this);
  }
  if (ended.joinable())
    ended.join();
}

ActionResult AitumWatcher::write_now(const AitumWrite& write) {
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(mutex_);
    sequence = ++next_sequence_;
    std::erase_if(parked_,
                  [&](const Parked& parked) { return parked.write.output == write.output; });
  }
  std::lock_guard file_lock(file_mutex_);
  ActionResult result;
  try {
    result = hooks_.write(write);
  } catch (const std::exception& error) {
    return _result(false, std::string("Could not write the Aitum file: ") + error.what());
  }
  if (result.value("ok", false))
    written_sequence_[write.output] = std::max(written_sequence_[write.output], sequence);
  return result;
}

bool AitumWatcher::cancel() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  const bool any = !parked_.empty();
  parked_.clear();
  wake_.notify_all();
  return any;
}

std::vector<std::string> AitumWatcher::pending_outputs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& parked : parked_)
    names.push_back(parked.write.output);
  return names;
}

void AitumWatcher::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    stop_ = true;
    parked_.clear();
    thread = std::move(thread_);
    wake_.notify_all();
  }
  if (thread.joinable())
    thread.join();
}

void AitumWatcher::run() {
  const auto deadline = std::chrono::steady_clock::now() + timing_.timeout;
  std::unique_lock lock(mutex_);
  while (true) {
    if (stop_) {
      running_ = false;  // whoever stopped us dropped the parked writes
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      parked_.clear();
      running_ = false;
      lock.unlock();
      hooks_.log(
          "Stopped waiting for OBS to close, so the Aitum outputs were not updated. Close OBS and "
          "click Push Destinations again.");
      hooks_.notify_ui();
      return;
    }
    lock.unlock();
    const bool obs_running = hooks_.obs_running();
    lock.lock();
    if (stop_)
      continue;
    if (obs_running) {
      wake_.wait_for(lock, timing_.poll_interval, [this] { return stop_; });
      continue;
    }
    std::vector<Parked> batch = std::move(parked_);
    parked_.clear();
    if (batch.empty()) {
      running_ = false;
      return;
    }
    lock.unlock();
    flush(std::move(batch));
    lock.lock();
    // A push may have parked more while we wrote; the end is decided under
    // the lock, so such a write is never left without a thread.
    if (parked_.empty()) {
      running_ = false;
      return;
    }
  }
}

std::string AitumWatcher::write_parked(const Parked& parked, bool& superseded) {
  std::lock_guard file_lock(file_mutex_);
  const auto newer = written_sequence_.find(parked.write.output);
  superseded = newer != written_sequence_.end() && newer->second > parked.sequence;
  if (superseded)
    return {};
  try {
    const ActionResult result = hooks_.write(parked.write);
    if (!result.value("ok", false)) {
      const std::string message = result.value("message", "");
      return message.empty() ? "the write failed." : message;
    }
  } catch (const std::exception& error) {
    return error.what();
  }
  written_sequence_[parked.write.output] = parked.sequence;
  return {};
}

void AitumWatcher::flush(std::vector<Parked> parked) {
  std::vector<std::string> written;
  std::vector<std::string> failed;
  for (const auto& entry : parked) {
    bool superseded = false;
    const std::string error = write_parked(entry, superseded);
    if (superseded)
      continue;  // a direct write after this one already put a newer value there
    if (error.empty()) {
      written.push_back(entry.write.output);
    } else {
      failed.push_back(entry.write.output);
      hooks_.log("Aitum output '" + entry.write.output + "' could not be updated: " + error);
    }
  }
  if (!written.empty() && failed.empty()) {
    hooks_.log("OBS closed, so the Aitum outputs were updated automatically: " +
               join_names(written) + ". You can reopen OBS now.");
  } else if (!written.empty()) {
    hooks_.log("Updated Aitum outputs " + join_names(written) + ", but " + join_names(failed) +
               " failed.");
  }
  hooks_.notify_ui();
}

}  // namespace beaconry
