#include "fake_vmix/fake_vmix.h"

#include "fake_sequence.h"
#include "request_log.h"

#include "platform/sockets.h"

#include <charconv>

#include <httplib.h>

namespace beaconry::fakes {

namespace {

// Works character by character, so the ampersands it adds are not escaped again: A&B becomes
// A&amp;B.
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const char* flag(bool on) {
  return on ? "True" : "False";
}

// Accepts a zero-based destination number and nothing around it. Empty text fails to parse, "1x"
// leaves a character over, and "-1" parses but falls outside the range.
std::optional<int> parse_index(const std::string& text) {
  int index = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  if (index < 0 || index >= FakeVMix::kDestinations)
    return std::nullopt;
  return index;
}

constexpr const char* kHtmlPage =
    "<!DOCTYPE html>\n<html><head><title>vMix Web Controller</title></head>\n"
    "<body><p>Web Controller<br></p></body></html>\n";

}  // namespace

namespace {

// For the contract test: the parameter names, the function and the value's
// form (a stream key's text blanked).
void log_vmix_request(const httplib::Request& req, const std::optional<std::string>& function,
                      const std::optional<std::string>& value) {
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  for (const auto& [name, _] : req.params)
    names.push_back(name);
  // Of a key's value only the part up to the first comma is kept: "2,abc" is logged as
  // "2,REDACTED". Without a comma the whole text is replaced, since any of it could be the key.
  std::string shown = value.value_or("");
  if (function == "StreamingSetKey")
    shown = shown.substr(0, shown.find(',') == std::string::npos ? 0 : shown.find(',') + 1) +
            "REDACTED";
  // A missing Value is logged as null and an empty one as an empty string, so the two stay apart.
  log_contract_request("vmix", {{"method", req.method},
                                {"path", req.path},
                                {"params", names},
                                {"function", function.value_or("")},
                                {"value", value ? nlohmann::ordered_json(shown) : nullptr}});
}

}  // namespace

FakeVMix::FakeVMix() = default;

// Fine after an explicit stop(), which leaves no server and no joinable thread behind.
FakeVMix::~FakeVMix() {
  stop();
}

int FakeVMix::start(int port) {
  server_ = std::make_unique<httplib::Server>();
  // A request held by silence or delay blocks its worker thread, so the pool is large enough for
  // other calls to be served meanwhile.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  {
    std::lock_guard lock(mutex_);
    // Read once here, so set_close_after_answer() has to be called before start() to have an
    // effect.
    server_->set_keep_alive_max_count(close_after_answer_ ? 1 : 100);
    // The library writes an answer's head and body apart: with Nagle's rule
    // on, a kept-alive client would wait for its own delayed acknowledgement
    // (40 ms) before each body.
    server_->set_tcp_nodelay(true);
  }
  auto route = [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      // Calls over one kept-alive connection share a client port, so the size of this set tells
      // how many connections were used.
      client_ports_.insert(req.remote_port);
    }
    // An absent parameter and an empty one mean different things: without Function the caller gets
    // the status document, and StartStreaming without Value means all destinations.
    std::optional<std::string> function;
    std::optional<std::string> value;
    if (req.has_param("Function"))
      function = req.get_param_value("Function");
    if (req.has_param("Value"))
      value = req.get_param_value("Value");
    log_vmix_request(req, function, value);
    const Reply reply = handle(req.path, req.target, function, value);
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type);
  };
  server_->Get("/api", route);
  server_->Get("/api/", route);
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // With server_ reset, a later stop() finds nothing to shut down.
  if (port_ < 0) {
    server_.reset();
    return -1;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The port was bound before the thread began; this wait makes sure the server is running before
  // the caller gets the port.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void FakeVMix::stop() {
  {
    // Set under the lock, so a request about to wait cannot miss the change. Held requests must be
    // let go before the join below, as their workers would otherwise never finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  silence_cv_.notify_all();
  if (server_) {
    server_->stop();
    // Kept-alive connections end now, not after the library's keep-alive
    // time-out (a client may hold one open in its pool meanwhile).
    std::vector<SocketAddress> addresses;
    if (port_ > 0 && resolve_stream_addresses("127.0.0.1", port_, true, addresses).empty() &&
        !addresses.empty()) {
      // Only the read side is shut: a worker waiting for another request sees the end of input,
      // while an answer being written can still go out.
      for_each_accepted_connection(addresses.front(), [](int socket, const std::string&, int) {
        shutdown_socket(socket, SocketSide::kRead);
      });
    }
  }
  // The thread runs inside server_, so it is joined before the server is destroyed.
  if (thread_.joinable())
    thread_.join();
  server_.reset();
}

std::string FakeVMix::api_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/api";
}

void FakeVMix::wait_while_silent() {
  std::unique_lock lock(mutex_);
  // The lock is released only while waiting, so held_calls() counts requests that are really
  // blocked and not those passing through.
  ++held_;
  silence_cv_.wait(lock, [this] { return !silent_ || stopping_; });
  --held_;
}

void FakeVMix::set_close_after_answer(bool close) {
  std::lock_guard lock(mutex_);
  close_after_answer_ = close;
}

std::size_t FakeVMix::connections_used() const {
  std::lock_guard lock(mutex_);
  return client_ports_.size();
}

int FakeVMix::held_calls() const {
  std::lock_guard lock(mutex_);
  return held_;
}

FakeVMix::Reply FakeVMix::handle(const std::string& path, const std::string& target,
                                 const std::optional<std::string>& function,
                                 const std::optional<std::string>& value) {
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mutex_);
    // Recorded before any wait, so a test can see a call that has no answer yet. The sequence
    // number is taken under the lock, which keeps calls_ in ascending order.
    calls_.push_back({path, target, function.value_or(""), value, next_request_sequence()});
    delay = delay_;
  }
  wait_while_silent();
  // Sleeps without the lock, so other requests and the test's setters are not held up.
  if (delay.count() > 0)
    std::this_thread::sleep_for(delay);

  // The state is read only now, so the answer reflects changes made during the wait. For status
  // requests an HTTP error wins over a set body, and a set body over the HTML page; function calls
  // ignore all three.
  std::lock_guard lock(mutex_);
  if (!function) {
    if (status_http_error_ != 0)
      return {status_http_error_, "Server error", "text/plain"};
    if (status_body_)
      return {200, *status_body_, "text/xml"};
    if (html_)
      return {200, kHtmlPage, "text/html"};
    return {200, status_document(), "text/xml"};
  }
  return run_function(*function, value);
}

// The caller holds mutex_. Refused names are checked first, so refuse_function() works for any
// name, known or not.
FakeVMix::Reply FakeVMix::run_function(const std::string& function,
                                       const std::optional<std::string>& value) {
  const Reply done{200, "Function completed successfully.", "text/plain"};
  const Reply refused{500, "Function failed.", "text/plain"};
  if (refused_functions_.count(function) > 0)
    return refused;

  if (function == "StartStreaming" || function == "StopStreaming") {
    const bool start = function == "StartStreaming";
    // Without a value the call covers every destination, skips the refused ones and still reports
    // success. Naming a refused destination directly gets a 500.
    if (!value) {
      for (int i = 0; i < kDestinations; ++i) {
        if (refused_destinations_.count(i) > 0)
          continue;
        if (start) {
          streaming_.insert(i);
        } else {
          streaming_.erase(i);
        }
      }
      return done;
    }
    const auto index = parse_index(*value);
    if (!index || refused_destinations_.count(*index) > 0)
      return refused;
    // Starting a running destination or stopping an idle one changes nothing and still succeeds.
    if (start) {
      streaming_.insert(*index);
    } else {
      streaming_.erase(*index);
    }
    return done;
  }
  if (function == "StartRecording" || function == "StopRecording") {
    recording_ = function == "StartRecording";
    return done;
  }
  if (function == "OpenPreset") {
    if (!value || value->empty())
      return refused;
    if (preset_load_delay_.count() > 0) {
      // The new preset waits with its due time and the old one stays in place until
      // status_document() swaps them. Another OpenPreset before then replaces the waiting one and
      // starts the delay afresh.
      pending_preset_ = {{*value, std::chrono::steady_clock::now() + preset_load_delay_}};
    } else {
      preset_ = *value;
      pending_preset_.reset();
    }
    return done;
  }
  if (function == "StreamingSetURL" || function == "StreamingSetKey") {
    if (!value)
      return refused;
    // Splits at the first comma only, so "1,a,b" gives destination 1 the text "a,b". Nothing after
    // the comma stores an empty string.
    const auto comma = value->find(',');
    if (comma == std::string::npos)
      return refused;
    const auto index = parse_index(value->substr(0, comma));
    if (!index || refused_destinations_.count(*index) > 0)
      return refused;
    (function == "StreamingSetURL" ? urls_ : keys_)[*index] = value->substr(comma + 1);
    return done;
  }
  return {500, "Function not found.", "text/plain"};
}

// The caller holds mutex_. A delayed preset takes effect here and not on a timer, so preset()
// keeps returning the old path until a status request arrives after the due time.
std::string FakeVMix::status_document() {
  if (pending_preset_ && std::chrono::steady_clock::now() >= pending_preset_->second) {
    preset_ = pending_preset_->first;
    pending_preset_.reset();
  }
  std::string xml = "<vmix>\n<version>27.0.0.49</version>\n<edition>4K</edition>\n";
  if (!preset_.empty())
    xml += "<preset>" + xml_escape(preset_) + "</preset>\n";
  xml +=
      "<inputs>\n<input key=\"a1\" number=\"1\" type=\"Colour\" title=\"Black\" "
      "state=\"Paused\">Black</input>\n</inputs>\n";
  xml +=
      "<overlays><overlay number=\"1\" /></overlays>\n<preview>1</preview>\n<active>1</active>\n";
  xml += std::string("<fadeToBlack>False</fadeToBlack>\n<recording>") + flag(recording_) +
         "</recording>\n<external>False</external>\n<streaming";
  // Recent versions name each destination's state as channel1, channel2, ...
  for (int i = 0; i < kDestinations; ++i)
    xml += " channel" + std::to_string(i + 1) + "=\"" + flag(streaming_.count(i) > 0) + "\"";
  // The element's text is True as soon as one destination runs: with only index 1 on, channel2 is
  // True and channel1 False.
  xml += std::string(">") + flag(!streaming_.empty()) +
         "</streaming>\n<playList>False</playList>\n<multiCorder>False</multiCorder>\n"
         "<fullscreen>False</fullscreen>\n</vmix>\n";
  return xml;
}

// Also drops a preset still waiting to load, which would otherwise overwrite this one later.
void FakeVMix::set_preset(const std::string& path) {
  std::lock_guard lock(mutex_);
  preset_ = path;
  pending_preset_.reset();
}

std::string FakeVMix::preset() const {
  std::lock_guard lock(mutex_);
  return preset_;
}

// Sets the state directly, so destinations refused through refuse_destination() are switched on as
// well.
void FakeVMix::set_streaming(bool on) {
  std::lock_guard lock(mutex_);
  streaming_.clear();
  if (on) {
    for (int i = 0; i < kDestinations; ++i)
      streaming_.insert(i);
  }
}

bool FakeVMix::streaming() const {
  std::lock_guard lock(mutex_);
  return !streaming_.empty();
}

std::set<int> FakeVMix::streaming_destinations() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}

void FakeVMix::set_recording(bool on) {
  std::lock_guard lock(mutex_);
  recording_ = on;
}

bool FakeVMix::recording() const {
  std::lock_guard lock(mutex_);
  return recording_;
}

// Nothing is returned until a URL was set for this index; one set to empty text comes back as an
// empty string.
std::optional<std::string> FakeVMix::destination_url(int index) const {
  std::lock_guard lock(mutex_);
  const auto found = urls_.find(index);
  if (found == urls_.end())
    return std::nullopt;
  return found->second;
}

std::optional<std::string> FakeVMix::destination_key(int index) const {
  std::lock_guard lock(mutex_);
  const auto found = keys_.find(index);
  if (found == keys_.end())
    return std::nullopt;
  return found->second;
}

void FakeVMix::refuse_function(const std::string& function_name) {
  std::lock_guard lock(mutex_);
  refused_functions_.insert(function_name);
}

void FakeVMix::refuse_destination(int index) {
  std::lock_guard lock(mutex_);
  refused_destinations_.insert(index);
}

// Applies to requests that arrive afterwards, since handle() copies the delay on arrival.
void FakeVMix::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void FakeVMix::set_html(bool html) {
  std::lock_guard lock(mutex_);
  html_ = html;
}

// Passing nullopt brings the generated status document back.
void FakeVMix::set_status_body(std::optional<std::string> body) {
  std::lock_guard lock(mutex_);
  status_body_ = std::move(body);
}

// Zero turns the error off again.
void FakeVMix::set_status_http_error(int status) {
  std::lock_guard lock(mutex_);
  status_http_error_ = status;
}

// Turning silence off lets the held requests go on to their normal answers.
void FakeVMix::set_silent(bool silent) {
  {
    std::lock_guard lock(mutex_);
    silent_ = silent;
  }
  silence_cv_.notify_all();
}

// Applies to later OpenPreset calls; one already waiting keeps its due time.
void FakeVMix::set_preset_load_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  preset_load_delay_ = delay;
}

std::vector<VMixCall> FakeVMix::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Leaves out plain status polls, which are recorded with an empty function name.
std::vector<VMixCall> FakeVMix::function_calls() const {
  std::lock_guard lock(mutex_);
  std::vector<VMixCall> out;
  for (const auto& call : calls_) {
    if (!call.function.empty())
      out.push_back(call);
  }
  return out;
}

// Clears the list only: sequence numbers go on rising and connections_used() keeps its count.
void FakeVMix::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace beaconry::fakes
