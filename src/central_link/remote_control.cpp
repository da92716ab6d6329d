#include "central_link/remote_control.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "central_link/central_server.h"
#include "central_link/remote_frames.h"
#include "foundation/app_name.h"
#include "net/websocket_client.h"
#include "platform/local_time.h"
#include "platform/machine_info.h"
#include "platform/thread_start.h"

namespace beaconry {

namespace {

constexpr std::chrono::milliseconds kRemoteReceiveSlice{200};
constexpr std::chrono::milliseconds kRemoteSendTimeout{10000};

std::string remote_device_name() {
  const std::string name = host_name();
  return name.empty() ? "unknown-device" : name;
}

std::string clock_time_now() {
  const std::tm local = to_local_time(std::chrono::system_clock::now());
  char text[8] = {};
  std::strftime(text, sizeof(text), "%H:%M", &local);
  return text;
}

}  // namespace

std::string remote_control_status_text(const RemoteControlStatus& status) {
  if (status.state == "connected")
    return "Central server: connected";
  if (status.state == "connecting")
    return "Central server: connecting";
  if (status.state == "unreachable")
    return "Central server: not reachable since " + status.since;
  return "Central server: off";
}

std::string remote_control_status_line(const RemoteControlStatus& status) {
  std::string line = remote_control_status_text(status);
  if (!status.reason.empty())
    line += " (" + status.reason + ")";
  return line;
}

Json remote_control_status_json(const RemoteControlStatus& status) {
  Json json = Json::object();
  json["state"] = status.state;
  json["since"] = status.since;
  json["reason"] = status.reason;
  json["server"] = status.server;
  json["text"] = remote_control_status_text(status);
  return json;
}

RemoteControlClient::RemoteControlClient(RemoteControlHost host, Logger logger,
                                         RemoteControlTiming timing)
    : host_(std::move(host)),
      log_(std::move(logger)),
      timing_(std::move(timing)),
      machine_id_(host_.machine_id),
      app_version_(APP_VERSION) {
  if (!log_)
    log_ = host_.log;
  const char* bundle = std::getenv("ORVANE_CA_BUNDLE");
  if (bundle != nullptr && *bundle != '\0')
    ca_file_ = bundle;
}

RemoteControlClient::~RemoteControlClient() {
  stop();
}

RemoteControlStatus RemoteControlClient::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void RemoteControlClient::set_status(std::string state, std::string reason,
                                     const std::string& server) {
  std::lock_guard lock(status_mutex_);
  if (status_.state != state)
    status_.since = state == "off" ? std::string() : clock_time_now();
  status_.state = std::move(state);
  status_.reason = std::move(reason);
  status_.server = server;
}

bool RemoteControlClient::note_unreachable(const std::string& server, const std::string& reason) {
  std::lock_guard lock(status_mutex_);
  const bool first = status_.state != "unreachable";
  if (first)
    status_.since = clock_time_now();
  status_.state = "unreachable";
  status_.reason = reason;
  status_.server = server;
  return first;
}

void RemoteControlClient::start() {
  const CentralServerSettings& central = host_.central;
  if (central.client_token.empty()) {
    set_status("off", "no central server client token is set", "");
    log_("Remote control is off until a central server client token is set.");
    return;
  }
  if (central.base_urls.empty()) {
    set_status("off", "no central server address is set", "");
    log_("Remote control is off: no central server address is set.");
    return;
  }
  std::string failure;
  {
    std::lock_guard lock(mutex_);
    if (stop_ || connection_thread_.joinable())
      return;
    set_status("connecting", "", trim_base_url(remote_control_base_url(central.base_urls, 0)));
    if (!start_thread(connection_thread_, [this] { connection_loop(); }))
      failure = "Remote control could not start: ";
    else if (!start_thread(heartbeat_thread_, [this] { heartbeat_loop(); }))
      failure = "Remote control sends no heartbeats: ";
  }
  if (!failure.empty())
    log_(failure + NO_THREAD_REASON + ".");
}

void RemoteControlClient::stop() {
  std::shared_ptr<WebSocketClient> socket;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // A socket still connecting ends by its own connect time-out: the
    // client cannot be closed while connect() is starting its thread.
    if (socket_connected_)
      socket = socket_;
  }
  wake_.notify_all();
  if (socket)
    close_socket(*socket);
  if (connection_thread_.joinable())
    connection_thread_.join();
  if (heartbeat_thread_.joinable())
    heartbeat_thread_.join();
}

bool RemoteControlClient::wait_or_stop(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, duration, [this] { return stop_.load(); });
}

void RemoteControlClient::connection_loop() {
  const std::vector<std::string> bases = host_.central.base_urls;
  int backoff = REMOTE_CONTROL_FIRST_BACKOFF;
  std::size_t index = 0;
  while (!stop_) {
    const std::string base = trim_base_url(remote_control_base_url(bases, index));
    const bool previous_opened = opened_.exchange(false);
    run_connection(base);
    if (stop_)
      break;
    if (opened_ || previous_opened)
      backoff = REMOTE_CONTROL_FIRST_BACKOFF;
    ++index;
    const int wait = std::min(backoff, REMOTE_CONTROL_MAX_BACKOFF);
    if (timing_.on_backoff)
      timing_.on_backoff(wait);
    if (wait_or_stop(timing_.backoff_second * wait))
      break;
    backoff = std::min(backoff * 2, REMOTE_CONTROL_MAX_BACKOFF);
  }
}

void RemoteControlClient::run_connection(const std::string& base) {
  auto socket = std::make_shared<WebSocketClient>();
  {
    std::lock_guard lock(mutex_);
    if (stop_)
      return;
    socket_ = socket;
  }
  WebSocketOptions options;
  options.connect_timeout = timing_.connect_timeout;
  options.ping_interval = timing_.ping_interval;
  options.pong_timeout = timing_.pong_timeout;
  options.max_message_size = 1024u * 1024u;
  options.max_inbox_messages = REMOTE_CONTROL_INBOX_MESSAGES;
  options.max_inbox_bytes = REMOTE_CONTROL_INBOX_BYTES;
  options.ca_file = ca_file_;
  const std::string error = socket->connect(remote_control_url(base), options);
  {
    std::lock_guard lock(mutex_);
    socket_connected_ = true;
  }
  if (!error.empty()) {
    // Only the first failure of a spell reaches the log; the dashboards
    // show the spell as a state.
    if (!stop_ && note_unreachable(base, error))
      log_(std::string("Remote control connect error (").append(base).append("): ").append(error));
  } else {
    opened_ = true;
    set_status("connected", "", base);
    Json hello = Json::object();
    hello["type"] = "live-hello";
    hello["machineId"] = machine_id_;
    hello["token"] = host_.central.client_token.reveal();
    hello["hostname"] = remote_device_name();
    hello["appVersion"] = app_version_;
    hello["client"] = host_.client_name();
    const std::string sent = send_frame(socket, hello);
    if (sent.empty())
      log_("Remote control connected.");
    else
      log_(std::string("Remote control hello failed: ").append(sent));
    bool flooded = false;
    while (!stop_) {
      WebSocketReceive received = socket->receive_text(kRemoteReceiveSlice);
      if (received.status == WebSocketReceive::Status::kTimeout)
        continue;
      if (received.status == WebSocketReceive::Status::kClosed && received.inbox_full) {
        flooded = true;
        if (!stop_) {
          log_(std::string("Remote control dropped the connection: the server sent more than ")
                   .append(std::to_string(REMOTE_CONTROL_INBOX_MESSAGES))
                   .append(" commands or ")
                   .append(std::to_string(REMOTE_CONTROL_INBOX_BYTES / (1024u * 1024u)))
                   .append(" MB faster than they could run; will reconnect."));
        }
        break;
      }
      if (received.status == WebSocketReceive::Status::kClosed) {
        // A close frame from the server is an ordinary end, not a failure.
        if (!stop_ && !received.error.starts_with("The server closed the connection")) {
          log_(std::string("Remote control connect error (")
                   .append(base)
                   .append("): ")
                   .append(received.error));
        }
        break;
      }
      handle_message(socket, received.text);
    }
    if (!stop_ && !flooded)
      log_("Remote control disconnected; will reconnect.");
    // A drop is told once; the next failed attempt starts a new spell.
    if (!stop_)
      set_status("connecting", "", base);
  }
  close_socket(*socket);
  std::lock_guard lock(mutex_);
  socket_.reset();
  socket_connected_ = false;
}

void RemoteControlClient::close_socket(WebSocketClient& socket) {
  // Two closes at once would both join the client's I/O thread.
  std::lock_guard lock(close_mutex_);
  socket.close();
}

std::string RemoteControlClient::send_frame(const std::shared_ptr<WebSocketClient>& socket,
                                            const Json& message) {
  const std::string text = write_json(message, JsonLayout::kCompact);
  std::lock_guard lock(send_mutex_);
  return socket->send_text(text, kRemoteSendTimeout);
}

void RemoteControlClient::handle_message(const std::shared_ptr<WebSocketClient>& socket,
                                         const std::string& text) {
  const std::optional<RemoteCommandFrame> frame = parse_remote_command_frame(text);
  if (!frame)
    return;
  const ActionResult result = host_.run_command(frame->command, frame->args);
  const Json reply = remote_command_reply(frame->request_id, result);
  const std::string sent = send_frame(socket, reply);
  if (!sent.empty())
    log_(std::string("Remote command reply failed: ").append(sent));
  log_(remote_command_log_line(frame->command, reply));
}

void RemoteControlClient::heartbeat_loop() {
  while (!wait_or_stop(timing_.heartbeat_interval)) {
    std::shared_ptr<WebSocketClient> socket;
    {
      std::lock_guard lock(mutex_);
      socket = socket_;
    }
    if (!opened_ || !socket)
      continue;
    Json beat = Json::object();
    beat["type"] = "live-heartbeat";
    beat["machineId"] = machine_id_;
    send_frame(socket, beat);  // a failed heartbeat shows up as a lost connection
  }
}

}  // namespace beaconry
