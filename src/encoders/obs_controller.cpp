#include "encoders/obs_controller.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "foundation/text_utils.h"
#include "net/websocket_client.h"

namespace beaconry {

namespace {

constexpr int kDefaultPort = 4455;
constexpr int kMaxMessagesPerRequest = 40;
constexpr auto kStartPollInterval = std::chrono::milliseconds(250);
constexpr const char* kAitumOutputPrefix = "aitum_multi_output_";

std::string normal_host(const std::string& host) {
  const std::string clean = trim(host);
  return clean.empty() ? "127.0.0.1" : clean;
}

int normal_port(int port) {
  return port <= 0 || port > 65535 ? kDefaultPort : port;
}

}  // namespace

OBSController::OBSController(std::string host, int port, std::string password, double timeout)
    : host_(normal_host(host)),
      port_(normal_port(port)),
      password_(std::move(password)),
      timeout_(timeout) {}

OBSController::~OBSController() {
  close();
}

std::unique_ptr<OBSController> OBSController::from_obs_config(const std::string& host,
                                                              double timeout,
                                                              const std::filesystem::path& base) {
  const Json config = obs_websocket_config(base);
  if (!config.value("found", false))
    return std::make_unique<OBSController>(host, kDefaultPort, "", timeout);
  const std::string password =
      config.value("auth_required", true) ? config.value("password", "") : "";
  return std::make_unique<OBSController>(host, config.value("port", kDefaultPort), password,
                                         timeout);
}

void OBSController::reconfigure(const std::string& host, int port, const std::string& password) {
  std::lock_guard lock(mutex_);
  const std::string new_host = normal_host(host);
  const int new_port = normal_port(port);
  if (new_host == host_ && new_port == port_ && password == password_)
    return;
  host_ = new_host;
  port_ = new_port;
  password_ = password;
  close();
}

void OBSController::close() {
  std::unique_ptr<WebSocketClient> connection;
  {
    std::lock_guard lock(mutex_);
    connection = std::move(connection_);
  }
  if (connection)
    connection->close();
}

std::string OBSController::host() const {
  std::lock_guard lock(mutex_);
  return host_;
}

int OBSController::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

void OBSController::set_start_guard(std::chrono::milliseconds window,
                                    std::chrono::milliseconds settle) {
  std::lock_guard lock(mutex_);
  start_guard_window_ = window;
  start_guard_settle_ = settle;
}

void OBSController::_drop_connection() {
  if (connection_)
    connection_->close();
  connection_.reset();
}

std::optional<Json> OBSController::_receive_json(Failure& failure) {
  const auto wait = std::chrono::milliseconds(static_cast<long long>(timeout_ * 1000));
  const WebSocketReceive received = connection_->receive_text(wait);
  if (received.status == WebSocketReceive::Status::kTimeout) {
    failure.message =
        "OBS did not answer within " + std::to_string(static_cast<int>(timeout_)) + " seconds.";
    return std::nullopt;
  }
  if (received.status == WebSocketReceive::Status::kClosed) {
    failure.message = received.error;
    return std::nullopt;
  }
  std::optional<Json> message = parse_obs_message(received.text);
  if (!message)
    failure.message = "OBS sent a message that is not a JSON object.";
  return message;
}

bool OBSController::_connect(Failure& failure) {
  const auto wait = std::chrono::milliseconds(static_cast<long long>(timeout_ * 1000));
  auto connection = std::make_unique<WebSocketClient>();
  WebSocketOptions options;
  options.connect_timeout = wait;
  const bool v6 = host_.find(':') != std::string::npos;
  const std::string url = "ws://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
  if (std::string error = connection->connect(url, options); !error.empty()) {
    failure.message = error;
    return false;
  }
  connection_ = std::move(connection);

  auto hello = _receive_json(failure);
  if (!hello)
    return false;
  const std::optional<Json> message = obs_identify_message(*hello, password_, failure.message);
  if (!message)
    return false;
  if (std::string error = connection_->send_text(message->dump(), wait); !error.empty()) {
    failure.message = error;
    return false;
  }
  auto identified = _receive_json(failure);
  if (!identified)
    return false;
  if (!obs_identified(*identified)) {
    failure.message = "OBS did not accept the connection (check the WebSocket password).";
    return false;
  }
  return true;
}

std::optional<Json> OBSController::_request(const std::string& type, const Json& data,
                                            Failure& failure) {
  const auto wait = std::chrono::milliseconds(static_cast<long long>(timeout_ * 1000));
  const Json message = obs_request_message(type, data);
  if (std::string error = connection_->send_text(message.dump(), wait); !error.empty()) {
    failure.message = error;
    return std::nullopt;
  }
  failure.sent = true;
  for (int i = 0; i < kMaxMessagesPerRequest; ++i) {
    auto received = _receive_json(failure);
    if (!received)
      return std::nullopt;
    const ObsReply reply = obs_request_reply(*received, type);
    if (reply.kind == ObsReply::Kind::kOther)
      continue;
    if (reply.kind == ObsReply::Kind::kFailed) {
      failure.refused = true;
      failure.message = reply.error;
      return std::nullopt;
    }
    return reply.response;
  }
  failure.message = "OBS never answered the " + type + " request.";
  return std::nullopt;
}

ActionResult OBSController::_run(const Operation& operation) {
  std::lock_guard lock(mutex_);
  Failure failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connection_) {
      Failure connect_failure;
      if (!_connect(connect_failure)) {
        _drop_connection();
        return _result(false, "Could not reach OBS at " + host_ + ":" + std::to_string(port_) +
                                  ": " + connect_failure.message);
      }
    }
    failure = Failure{};
    if (Step result = operation(failure))
      return *result;
    _drop_connection();
  }
  return _result(false, failure.message);
}

ActionResult OBSController::get_status() {
  return _run([this](Failure& failure) -> Step {
    auto version = _request("GetVersion", Json::object(), failure);
    if (!version)
      return std::nullopt;
    auto stream = _request("GetStreamStatus", Json::object(), failure);
    if (!stream)
      return std::nullopt;
    auto record = _request("GetRecordStatus", Json::object(), failure);
    if (!record)
      return std::nullopt;
    ActionResult result = Json::object();
    result["ok"] = true;
    result["connected"] = true;
    const Json obs_version = version->value("obsVersion", Json(""));
    result["obs_version"] = obs_version.is_string() ? obs_version : Json("");
    result["streaming"] = obs_flag(*stream, "outputActive");
    const Json bytes = stream->value("outputBytes", Json());
    if (bytes.is_number_integer())
      result["output_bytes"] = bytes;
    result["recording"] = obs_flag(*record, "outputActive");
    return result;
  });
}

ActionResult OBSController::get_outputs(const std::vector<std::string>& wanted) {
  return _run([&](Failure& failure) -> Step {
    auto listed = _request("GetOutputList", Json::object(), failure);
    if (!listed) {
      if (!failure.refused)
        return std::nullopt;
      return _result(false, "OBS does not list its outputs: " + failure.message,
                     {{"refused", true}});
    }
    const std::vector<ObsOutput> outputs = obs_output_list(*listed);
    ActionResult result = _result(true, "OBS listed its outputs.");
    Json list = Json::array();
    for (const ObsOutput& output : outputs)
      list.push_back({{"name", output.name}, {"kind", output.kind}, {"active", output.active}});
    result["outputs"] = std::move(list);
    Json found = Json::object();
    for (const std::string& name : wanted) {
      Json entry = {{"listed", false}};
      const std::string key = to_lower_ascii(trim(name));
      // Aitum Multistream names the OBS output it runs for its output "X"
      // "aitum_multi_output_X"; the bare name is taken too.
      const auto named = [&](const std::string& wanted_name) {
        return std::find_if(outputs.begin(), outputs.end(), [&](const ObsOutput& output) {
          return to_lower_ascii(trim(output.name)) == wanted_name;
        });
      };
      auto match = named(kAitumOutputPrefix + key);
      if (match == outputs.end())
        match = named(key);
      if (!key.empty() && match != outputs.end()) {
        Failure status_failure;
        auto status = _request("GetOutputStatus", {{"outputName", match->name}}, status_failure);
        if (!status && !status_failure.refused) {
          failure = status_failure;
          return std::nullopt;
        }
        // Refused (gone between the list and the question): not listed after all.
        if (status) {
          const ObsOutputStatus seen = obs_output_status(*status);
          entry = {{"listed", true},
                   {"output", match->name},
                   {"active", seen.active},
                   {"reconnecting", seen.reconnecting},
                   {"bytes", seen.bytes}};
        }
      }
      found[name] = std::move(entry);
    }
    result["wanted"] = std::move(found);
    return result;
  });
}

ActionResult OBSController::set_stream_destination(const std::string& server,
                                                   const std::string& key) {
  const std::string clean_server = trim(server);
  const std::string clean_key = trim(key);
  if (clean_server.empty())
    return _result(false, "A stream server URL is required.");
  return _run([&](Failure& failure) -> Step {
    Json settings = Json::object();
    settings["server"] = clean_server;
    settings["key"] = clean_key;
    settings["use_auth"] = false;
    Json data = Json::object();
    data["streamServiceType"] = "rtmp_custom";
    data["streamServiceSettings"] = settings;
    if (!_request("SetStreamServiceSettings", data, failure))
      return std::nullopt;
    return _result(true, "Set OBS main stream destination.");
  });
}

ActionResult OBSController::_simple(const std::string& request_type, const std::string& message) {
  return _run([&](Failure& failure) -> Step {
    auto response = _request(request_type, Json::object(), failure);
    if (!response)
      return std::nullopt;
    return _result(true, message, *response);
  });
}

OBSController::Step OBSController::_start_stream_step(Failure& failure) {
  const auto now = std::chrono::steady_clock::now();
  if (last_start_sent_ && now - *last_start_sent_ < start_guard_window_) {
    const auto settle_until = now + start_guard_settle_;
    while (true) {
      auto status = _request("GetStreamStatus", Json::object(), failure);
      if (!status)
        return std::nullopt;
      if (obs_flag(*status, "outputActive")) {
        // Our earlier start went through (a double press, or an answer lost
        // on a dropped connection): the stream is running as asked.
        last_start_sent_.reset();
        return _result(true, "OBS streaming started.");
      }
      if (std::chrono::steady_clock::now() >= settle_until) {
        return _result(false,
                       "OBS is still starting the stream. Wait a few seconds, then try again.");
      }
      std::this_thread::sleep_for(kStartPollInterval);
    }
  }
  last_start_sent_ = now;  // set before sending: a lost answer still counts
  auto response = _request("StartStream", Json::object(), failure);
  if (!response) {
    if (failure.refused || !failure.sent)
      last_start_sent_.reset();  // OBS started nothing
    return std::nullopt;
  }
  return _result(true, "OBS streaming started.", *response);
}

ActionResult OBSController::start_stream() {
  return _run([this](Failure& failure) { return _start_stream_step(failure); });
}

ActionResult OBSController::stop_stream() {
  ActionResult result = _simple("StopStream", "OBS streaming stopped.");
  if (result.value("ok", false)) {
    std::lock_guard lock(mutex_);
    last_start_sent_.reset();
  }
  return result;
}

bool OBSController::connected() const {
  std::lock_guard lock(mutex_);
  return connection_ != nullptr;
}

ActionResult OBSController::stop_output(const std::string& output_name) {
  return _run([&](Failure& failure) -> Step {
    auto response = _request("StopOutput", {{"outputName", output_name}}, failure);
    if (!response) {
      if (!failure.refused)
        return std::nullopt;
      return _result(false,
                     "OBS did not stop the output '" + output_name + "': " + failure.message);
    }
    return _result(true, "OBS stopped the output '" + output_name + "'.");
  });
}

ActionResult OBSController::stop_aitum_outputs() {
  const ActionResult listed = get_outputs({});
  if (!listed.value("ok", false))
    return listed;
  Json stopped = Json::array();
  for (const Json& output : listed.value("outputs", Json::array())) {
    const std::string name = output.value("name", "");
    if (!output.value("active", false) || name.rfind(kAitumOutputPrefix, 0) != 0)
      continue;
    const ActionResult stop = stop_output(name);
    if (!stop.value("ok", false))
      return _result(false, stop.value("message", ""), {{"stopped", stopped}});
    stopped.push_back(name.substr(std::string(kAitumOutputPrefix).size()));
  }
  return _result(true, "Aitum Multistream outputs stopped.", {{"stopped", stopped}});
}

ActionResult OBSController::start_record() {
  return _simple("StartRecord", "OBS recording started.");
}
ActionResult OBSController::stop_record() {
  return _simple("StopRecord", "OBS recording stopped.");
}

}  // namespace beaconry
