#pragma once
// The one WebSocket each installation keeps open to the central server. The
// server sends commands down it; each runs through the host's command
// runner and its action result goes back. The channel survives network drops and server
// restarts by reconnecting, rotating through the base URLs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/action_result.h"
#include "foundation/json_writer.h"
#include "stores/central_server_settings.h"

namespace beaconry {

class WebSocketClient;

// What the channel needs from the program it serves: where the server is,
// who this station is, and where its commands run.
struct RemoteControlHost {
  CentralServerSettings central;
  std::string machine_id;
  std::function<std::string()> client_name;
  std::function<ActionResult(const std::string&, const Json&)> run_command;
  std::function<void(const std::string&)> log;
};

struct RemoteControlTiming {
  // The length of one second of back-off (3, 6, 12, 15, 15, ... of them).
  std::chrono::milliseconds backoff_second{1000};
  std::chrono::milliseconds heartbeat_interval{30000};
  std::chrono::milliseconds ping_interval{25000};
  std::chrono::milliseconds pong_timeout{10000};
  std::chrono::milliseconds connect_timeout{5000};
  // Called before each back-off wait with its length in back-off seconds.
  std::function<void(int)> on_backoff = {};
};

// The channel as the dashboards show it. A run of failed attempts is one
// "unreachable" spell: its first failure is logged, the rest only update it.
struct RemoteControlStatus {
  std::string state = "off";  // "off", "connecting", "connected" or "unreachable"
  std::string since;          // local "HH:MM" the state began; empty while off
  std::string reason;         // why off or unreachable (the last failure)
  std::string server;         // the base URL of the last attempt
};

// The operator's line for a status: "Central server: not reachable since 10:42".
std::string remote_control_status_text(const RemoteControlStatus& status);
// The same with the reason after it in parentheses, when there is one.
std::string remote_control_status_line(const RemoteControlStatus& status);
Json remote_control_status_json(const RemoteControlStatus& status);

inline constexpr int REMOTE_CONTROL_FIRST_BACKOFF = 3;
inline constexpr int REMOTE_CONTROL_MAX_BACKOFF = 15;
// Commands run one at a time; these many may wait behind a slow one. More
// drops the connection (the server is flooding us), then it is made again.
inline constexpr std::size_t REMOTE_CONTROL_INBOX_MESSAGES = 100;
inline constexpr std::size_t REMOTE_CONTROL_INBOX_BYTES = 4u * 1024u * 1024u;

class RemoteControlClient {
 public:
  using Logger = std::function<void(const std::string&)>;

  // Connects nothing. `logger` empty: the host's log.
  explicit RemoteControlClient(RemoteControlHost host, Logger logger = nullptr,
                               RemoteControlTiming timing = {});
  ~RemoteControlClient();
  RemoteControlClient(const RemoteControlClient&) = delete;
  RemoteControlClient& operator=(const RemoteControlClient&) = delete;

  // Starts the connection loop and the heartbeat loop; returns at once.
  // Without a client token nothing connects (one log line says so).
  void start();
  // Ends both loops and closes the socket; waits for them (under a second).
  void stop();

  bool connected() const { return opened_.load(); }
  RemoteControlStatus status() const;

 private:
  void connection_loop();
  void heartbeat_loop();
  // One attempt: connect, hello, then messages until the connection ends.
  void run_connection(const std::string& base);
  void handle_message(const std::shared_ptr<WebSocketClient>& socket, const std::string& text);
  std::string send_frame(const std::shared_ptr<WebSocketClient>& socket, const Json& message);
  // Waits up to `duration` or until stop; true when stopped.
  bool wait_or_stop(std::chrono::milliseconds duration);
  void close_socket(WebSocketClient& socket);
  void set_status(std::string state, std::string reason, const std::string& server);
  // Records a failed attempt; true when it starts an unreachable spell.
  bool note_unreachable(const std::string& server, const std::string& reason);

  RemoteControlHost host_;
  Logger log_;
  RemoteControlTiming timing_;
  std::string machine_id_;
  std::string app_version_;
  std::string ca_file_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::mutex mutex_;  // guards socket_, the threads and the stop wake-up
  std::condition_variable wake_;
  std::shared_ptr<WebSocketClient> socket_;
  bool socket_connected_ = false;  // connect() has returned for socket_
  std::mutex close_mutex_;
  std::mutex send_mutex_;  // one whole frame at a time
  std::thread connection_thread_;
  std::thread heartbeat_thread_;
  mutable std::mutex status_mutex_;
  RemoteControlStatus status_;
};

}  // namespace beaconry
