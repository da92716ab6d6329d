// GET /events: the dashboard state and the operator log, pushed as they
// change (server-sent events), so the dashboards need not poll.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/route_table.h"
#include "core/beaconry_state.h"
#include "foundation/text_utils.h"
#include "platform/environment.h"

namespace beaconry {

namespace {

using EventClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A browser's tabs, the window, a Companion or two: far fewer than this.
constexpr int kMaxEventStreams = 16;
// Bursts of changes (START LIVE logs a dozen steps) reach a reader as one
// state at most this often.
constexpr milliseconds kStateCoalesce{50};
// Some changes announce nothing (the encoder probe's answers, the OBS
// settings): each stream looks this often whether its state moved.
constexpr milliseconds kEventRecheck{1000};
constexpr milliseconds kDefaultHeartbeat{15000};
// How long one stream's build of the state serves the others: an
// unannounced change is at most one recheck late for them.
constexpr milliseconds kEventShareFor{250};
// What a browser waits before it opens the stream again.
constexpr int kRetryMs = 2000;

milliseconds event_heartbeat_interval() {
  // A test seam: a short heartbeat lets a suite wait for a few of them.
  const std::optional<std::string> text = env_value("ORVANE_EVENTS_HEARTBEAT_MS");
  long value = 0;
  if (text) {
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size())
      value = 0;
  }
  return value >= 10 && value <= 3600000 ? milliseconds(value) : kDefaultHeartbeat;
}

std::string event_data(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string sse_event(const char* name, const Json& data) {
  return std::string("event: ") + name + "\ndata: " + event_data(data) + "\n\n";
}

// The streams of one server: their number, and the stop that ends them.
struct EventStreams {
  EventStreams(BeaconryState& state_in, milliseconds heartbeat_in)
      : state(state_in), heartbeat(heartbeat_in) {}
  BeaconryState& state;
  const milliseconds heartbeat;
  std::atomic<int> open{0};
  std::atomic<bool> closing{false};

  void close() {
    closing = true;
    state.ui_events().wake_all();
  }

  // The dashboard state now: built by the first stream a change wakes, and
  // shared with the others it wakes, rather than built once per stream.
  Json ui_state() {
    const std::uint64_t version = state.ui_events().version();
    {
      std::lock_guard lock(cache_mutex_);
      if (cached_ && cached_version_ == version && EventClock::now() - cached_at_ < kEventShareFor)
        return *cached_;
    }
    Json fresh = state.get_ui_state();
    std::lock_guard lock(cache_mutex_);
    if (!cached_ || version >= cached_version_) {
      cached_ = fresh;
      cached_version_ = version;
      cached_at_ = EventClock::now();
    }
    return fresh;
  }

 private:
  std::mutex cache_mutex_;
  std::optional<Json> cached_;
  std::uint64_t cached_version_ = 0;
  EventClock::time_point cached_at_{};
};

// One reader's stream: what it was last sent, and when to write next.
class EventStream {
 public:
  explicit EventStream(std::shared_ptr<EventStreams> streams)
      : streams_(std::move(streams)), subscription_(streams_->state.ui_events().subscribe()) {}
  ~EventStream() { --streams_->open; }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // One step of the stream: blocks until there is something to write.
  bool next(httplib::DataSink& sink) {
    std::string out;
    const auto now = EventClock::now();
    if (!started_) {
      started_ = true;
      next_heartbeat_ = now + streams_->heartbeat;
      next_recheck_ = now + kEventRecheck;
      out = "retry: " + std::to_string(kRetryMs) + "\n\n";
      add_state(out, true);
      return send(sink, out);
    }
    const auto stop = [streams = streams_.get()] { return streams->closing.load(); };
    const UiEventHub::Pending pending = subscription_->wait(
        std::min(next_heartbeat_, next_recheck_), stop, last_state_at_ + kStateCoalesce);
    if (pending.closed) {
      sink.done();
      return true;
    }
    if (pending.lines_lost > 0)
      out += ": " + std::to_string(pending.lines_lost) + " log lines skipped\n\n";
    for (const Json& line : pending.log_lines)
      out += sse_event("log", line);
    if (pending.state_changed)
      add_state(out, false);
    const auto after = EventClock::now();
    if (after >= next_recheck_) {
      next_recheck_ = after + kEventRecheck;
      add_state(out, false);
    }
    if (after >= next_heartbeat_) {
      next_heartbeat_ = after + streams_->heartbeat;
      out += ": heartbeat\n\n";
    }
    return out.empty() || send(sink, out);
  }

 private:
  // Asking whether the sink can take more sends what was written: the next
  // step may wait a long time.
  static bool send(httplib::DataSink& sink, const std::string& out) {
    return sink.write(out.data(), out.size()) && sink.is_writable();
  }

  // The whole state when anything but the network figures moved; only the
  // network figures when they alone did; nothing otherwise.
  void add_state(std::string& out, bool always) {
    Json state;
    try {
      state = streams_->ui_state();
    } catch (const std::exception&) {
      return;  // the next change or recheck tries again
    }
    Json network = state.value("network", Json::object());
    Json rest = state;
    rest.erase("network");
    if (always || rest != last_state_) {
      out += sse_event("state", state);
      last_state_ = std::move(rest);
      last_state_at_ = EventClock::now();
    } else if (network != last_network_) {
      out += sse_event("network", network);
    }
    last_network_ = std::move(network);
  }

  std::shared_ptr<EventStreams> streams_;
  std::unique_ptr<UiEventHub::Subscription> subscription_;
  bool started_ = false;
  Json last_state_;
  Json last_network_;
  EventClock::time_point last_state_at_{};
  EventClock::time_point next_heartbeat_{};
  EventClock::time_point next_recheck_{};
};

// A page of another origin cannot read the stream anyway; refused at once,
// it cannot hold one of the few streams either.
bool foreign_event_origin(const httplib::Request& request) {
  if (!request.has_header("Origin"))
    return false;
  return to_lower_ascii(request.get_header_value("Origin")) !=
         "http://" + to_lower_ascii(request.get_header_value("Host"));
}

}  // namespace

std::function<void()> register_event_routes(RouteTable& routes, BeaconryState& state) {
  auto streams = std::make_shared<EventStreams>(state, event_heartbeat_interval());
  routes.get_request(
      "/events", [streams](const RouteRequest& request, httplib::Response& response) {
        if (foreign_event_origin(request.http)) {
          send_json(response, 403,
                    _result(false,
                            "Request refused: another web page may not read Orvane "
                            "Beaconry's events."));
          return;
        }
        if (streams->closing.load()) {
          send_json(response, 503, _result(false, "Orvane Controller is shutting down."));
          return;
        }
        if (++streams->open > kMaxEventStreams) {
          --streams->open;
          send_json(response, 503,
                    _result(false, "Too many event streams are open (" +
                                       std::to_string(kMaxEventStreams) +
                                       "); close a dashboard and try again."));
          return;
        }
        auto stream = std::make_shared<EventStream>(streams);
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "text/event-stream",
            [stream](std::size_t, httplib::DataSink& sink) { return stream->next(sink); });
      });
  return [streams] { streams->close(); };
}

}  // namespace beaconry
