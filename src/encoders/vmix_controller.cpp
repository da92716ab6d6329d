#include "encoders/vmix_controller.h"

#include <algorithm>
#include <chrono>

#include "encoders/vmix_status.h"
#include "foundation/text_utils.h"
#include "net/http_client.h"
#include "net/url.h"

namespace beaconry {

namespace {

constexpr const char* kNotReachable =
    "vMix is not reachable. Make sure vMix is open and Web Controller is enabled.";
constexpr const char* kCouldNotReach =
    "Could not reach vMix. Make sure vMix is open and Web Controller is enabled.";

// vMix answers on the machine or the local network within milliseconds: a
// connect still pending after this lost its SYN (a full listen queue), and
// is begun anew rather than waiting a second for the system to resend it.
constexpr std::chrono::milliseconds kConnectAttempt{250};

// One for every controller: the probe, the pushes and the workflows each
// make their own, and vMix is one server. Never destroyed: calls may still
// run while the process exits.
const std::shared_ptr<HttpConnectionPool>& shared_connections() {
  static const auto* pool =
      new std::shared_ptr<HttpConnectionPool>(std::make_shared<HttpConnectionPool>(8));
  return *pool;
}

HttpResponse fetch(const std::string& url, double timeout_seconds,
                   const std::shared_ptr<HttpConnectionPool>& connections) {
  const auto timeout = std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000.0));
  HttpRequest request;
  request.url = url;
  request.connect_timeout = std::min(timeout, kConnectAttempt);
  request.connect_attempts =
      static_cast<int>(std::max<long long>(1, timeout.count() / kConnectAttempt.count()));
  request.read_timeout = timeout;
  request.deadline = timeout;  // a trickling answer is cut at the same bound
  request.max_body_bytes = 16ull * 1024 * 1024;
  request.connections = connections;
  return HttpClient().send(request);
}

}  // namespace

Json VMixResult::as_dict() const {
  Json out = Json::object();
  out["ok"] = ok;
  out["message"] = message;
  out["data"] = data ? *data : Json::object();
  return out;
}

std::string vmix_api_root(const std::string& api_url) {
  std::string root = trim(api_url.empty() ? std::string(DEFAULT_VMIX_API_URL) : api_url);
  if (root.empty())
    root = DEFAULT_VMIX_API_URL;
  while (!root.empty() && root.back() == '/')
    root.pop_back();
  const std::string lower = to_lower_ascii(root);
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, "/api") != 0)
    root += "/api";
  return root;
}

std::string redact_vmix_values(const std::string& text) {
  const std::string lower = to_lower_ascii(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = lower.find("value=", pos);
    if (found == std::string::npos)
      break;
    const std::size_t value_start = found + 6;
    out.append(text, pos, value_start - pos);
    std::size_t end = value_start;
    while (end < text.size()) {
      const char c = text[end];
      if (c == '&' || c == ')' || c == '\'' || c == '"' || c == ' ' || c == '\t' || c == '\n' ||
          c == '\r' || c == '\f' || c == '\v') {
        break;
      }
      ++end;
    }
    out += "[redacted]";
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

VMixController::VMixController(std::string api_url, double timeout)
    : api_url_(std::move(api_url)),
      timeout_(timeout > 0 ? timeout : 2.0),
      connections_(shared_connections()) {}

void VMixController::set_api_url(std::string api_url) {
  std::lock_guard lock(url_mutex_);
  api_url_ = std::move(api_url);
}

std::string VMixController::api_url() const {
  std::lock_guard lock(url_mutex_);
  return api_url_;
}

std::string VMixController::api_root() const {
  return vmix_api_root(api_url());
}

Json VMixController::get_status() const {
  const HttpResponse response = fetch(api_root(), timeout_, connections_);
  if (!response.answered()) {
    return vmix_offline_status(response.error_text.empty() ? kNotReachable : response.error_text);
  }
  if (response.status >= 400)
    return vmix_offline_status(kNotReachable);

  return vmix_status_from_xml(response.body);
}

bool VMixController::check_connection() const {
  return get_status()["connected"] == true;
}
bool VMixController::is_streaming() const {
  return get_status()["streaming"] == true;
}
bool VMixController::is_recording() const {
  return get_status()["recording"] == true;
}

VMixResult VMixController::send_function(const std::string& function_name,
                                         const std::optional<std::string>& value) const {
  std::vector<std::pair<std::string, std::string>> params = {{"Function", function_name}};
  if (value)
    params.emplace_back("Value", *value);
  const std::string url = api_root() + "/?" + form_query(params);
  const HttpResponse response = fetch(url, timeout_, connections_);

  VMixResult result;
  if (response.answered() && response.status < 400) {
    result.ok = true;
    result.message = "vMix " + function_name + " command sent.";
    return result;
  }
  result.ok = false;
  Json data = Json::object();
  if (response.answered()) {
    const std::string reason = response.reason.empty() ? "Error" : response.reason;
    data["error"] =
        redact_vmix_values(std::to_string(response.status) + " " + reason + " for url: " + url);
    data["status"] = response.status;
    data["refused"] = true;
    result.message =
        "vMix refused " + function_name + " (HTTP " + std::to_string(response.status) + ").";
  } else {
    data["error"] = redact_vmix_values(response.error_text + " for url: " + url);
    result.message = kCouldNotReach;
  }
  result.data = std::move(data);
  return result;
}

namespace {
std::optional<std::string> number_value(std::optional<int> stream_number) {
  if (!stream_number)
    return std::nullopt;
  return std::to_string(*stream_number);
}
}  // namespace

VMixResult VMixController::start_stream(std::optional<int> stream_number) const {
  return send_function("StartStreaming", number_value(stream_number));
}

VMixResult VMixController::stop_stream(std::optional<int> stream_number) const {
  return send_function("StopStreaming", number_value(stream_number));
}

VMixResult VMixController::start_record() const {
  return send_function("StartRecording");
}

VMixResult VMixController::stop_record() const {
  return send_function("StopRecording");
}

VMixResult VMixController::set_destination_url(int stream_number,
                                               const std::string& stream_url) const {
  return send_function("StreamingSetURL", std::to_string(stream_number) + "," + stream_url);
}

VMixResult VMixController::set_destination_key(int stream_number,
                                               const std::string& stream_key) const {
  return send_function("StreamingSetKey", std::to_string(stream_number) + "," + stream_key);
}

Json VMixController::start_streaming(std::optional<int> stream_number) const {
  return start_stream(stream_number).as_dict();
}

Json VMixController::stop_streaming(std::optional<int> stream_number) const {
  return stop_stream(stream_number).as_dict();
}

Json VMixController::start_recording() const {
  return start_record().as_dict();
}

Json VMixController::stop_recording() const {
  return stop_record().as_dict();
}

Json VMixController::open_preset(const std::string& preset_path) const {
  return send_function("OpenPreset", preset_path).as_dict();
}

Json VMixController::set_stream_url(int stream_number, const std::string& stream_url) const {
  return set_destination_url(stream_number, stream_url).as_dict();
}

Json VMixController::set_stream_key(int stream_number, const std::string& stream_key) const {
  return set_destination_key(stream_number, stream_key).as_dict();
}

}  // namespace beaconry
