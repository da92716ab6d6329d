#pragma once
// A small synchronous obs-websocket 5 client. It keeps one connection open
// between calls so the status poll does not make OBS log a connect and a
// disconnect every two seconds.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "encoders/obs_files.h"
#include "encoders/obs_messages.h"
#include "foundation/action_result.h"

namespace beaconry {

class WebSocketClient;

class OBSController {
 public:
  explicit OBSController(std::string host = "127.0.0.1", int port = 4455, std::string password = "",
                         double timeout = 5.0);
  ~OBSController();
  OBSController(const OBSController&) = delete;
  OBSController& operator=(const OBSController&) = delete;

  // Port and password from obs-websocket's settings (defaults when not found;
  // the password only when authentication is switched on).
  static std::unique_ptr<OBSController> from_obs_config(
      const std::string& host = "127.0.0.1", double timeout = 5.0,
      const std::filesystem::path& base = obs_base_dir());

  // Keeps the open connection when nothing changed; otherwise closes it so the
  // next call connects to the new place.
  void reconfigure(const std::string& host, int port, const std::string& password);
  void close();

  ActionResult get_status();
  // The outputs OBS runs (GetOutputList) and, for each listed output whose
  // name matches one of `wanted` (ignoring case; Aitum's own
  // "aitum_multi_output_" before it counts too), its GetOutputStatus:
  // `outputs` [{name, kind, active}] and `wanted` {name: {listed, active,
  // reconnecting, bytes}}. An OBS that cannot list its outputs answers not
  // ok with `refused` true.
  ActionResult get_outputs(const std::vector<std::string>& wanted);
  ActionResult set_stream_destination(const std::string& server, const std::string& key);
  ActionResult start_stream();
  ActionResult stop_stream();
  // StopOutput for one output by its OBS name (a multistream plugin's,
  // which OBS's own StopStream leaves running).
  ActionResult stop_output(const std::string& output_name);
  // Stops every running Aitum Multistream output: `stopped` [names]. OBS's
  // StopStream leaves them running, each on its own connection.
  ActionResult stop_aitum_outputs();
  ActionResult start_record();
  ActionResult stop_record();

  // A connection is open (the last request reached OBS).
  bool connected() const;
  std::string host() const;
  int port() const;
  double timeout() const { return timeout_; }

  // OBS 29 crashes when StartStream arrives while an earlier start is still
  // connecting, and reports such a start as not active. So for `window` after
  // a StartStream we send another only once OBS reports the stream active
  // (then OBS answers for itself), waiting up to `settle` for that.
  void set_start_guard(std::chrono::milliseconds window, std::chrono::milliseconds settle);

 private:
  struct Failure {
    std::string message;
    bool refused = false;  // OBS answered and refused, as opposed to a lost connection
    bool sent = false;     // the request left before the failure
  };
  // The operation's result, or the failure that sends _run to its second attempt.
  using Step = std::optional<ActionResult>;
  using Operation = std::function<Step(Failure&)>;

  ActionResult _run(const Operation& operation);
  bool _connect(Failure& failure);
  std::optional<Json> _request(const std::string& type, const Json& data, Failure& failure);
  std::optional<Json> _receive_json(Failure& failure);
  ActionResult _simple(const std::string& request_type, const std::string& message);
  Step _start_stream_step(Failure& failure);
  void _drop_connection();

  mutable std::recursive_mutex mutex_;
  std::string host_;
  int port_;
  std::string password_;
  double timeout_;
  std::unique_ptr<WebSocketClient> connection_;
  std::chrono::milliseconds start_guard_window_{std::chrono::seconds(15)};
  std::chrono::milliseconds start_guard_settle_{std::chrono::seconds(3)};
  std::optional<std::chrono::steady_clock::time_point> last_start_sent_;
};

}  // namespace beaconry
