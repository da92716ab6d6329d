#pragma once
// The client of vMix's Web API: reads its status document and sends function
// commands. Nothing fails towards the caller: vMix being closed is normal,
// so every outcome comes back as a plain result. Keeps the connections vMix
// keeps alive, for the next calls.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/json_writer.h"
#include "model/profile_record.h"  // DEFAULT_VMIX_API_URL
#include "net/http_client.h"

namespace beaconry {

struct VMixResult {
  bool ok = false;
  std::string message;
  std::optional<Json> data;

  // {"ok", "message", "data"} with an absent data given as {}.
  Json as_dict() const;
};

// What the launcher needs from vMix; VMixController is the real one.
class VMixApi {
 public:
  virtual ~VMixApi() = default;
  virtual Json get_status() const = 0;
  virtual Json open_preset(const std::string& preset_path) const = 0;
  // Where it talks to, for the operator's sentences; empty when unknown.
  virtual std::string api_url() const { return ""; }
};

class VMixController : public VMixApi {
 public:
  // An empty URL means DEFAULT_VMIX_API_URL. `timeout` (seconds) bounds the
  // connect and every reply.
  explicit VMixController(std::string api_url = "", double timeout = 2.0);

  void set_api_url(std::string api_url);
  std::string api_url() const override;
  double timeout() const { return timeout_; }
  // The URL trimmed, without trailing "/", ending in "/api".
  std::string api_root() const;

  // {"connected", "streaming", "recording", "preset", "error"}.
  Json get_status() const override;
  bool check_connection() const;
  bool is_streaming() const;
  bool is_recording() const;

  // The commands, typed: callers keep the result until they answer with it.
  // Stream numbers are vMix's own zero-based destination indexes.
  VMixResult start_stream(std::optional<int> stream_number = std::nullopt) const;
  VMixResult stop_stream(std::optional<int> stream_number = std::nullopt) const;
  VMixResult start_record() const;
  VMixResult stop_record() const;
  VMixResult set_destination_url(int stream_number, const std::string& stream_url) const;
  VMixResult set_destination_key(int stream_number, const std::string& stream_key) const;

  // The same commands as VMixResult::as_dict().
  Json start_streaming(std::optional<int> stream_number = std::nullopt) const;
  Json stop_streaming(std::optional<int> stream_number = std::nullopt) const;
  Json start_recording() const;
  Json stop_recording() const;
  Json open_preset(const std::string& preset_path) const override;
  Json set_stream_url(int stream_number, const std::string& stream_url) const;
  Json set_stream_key(int stream_number, const std::string& stream_key) const;

  // Sends one function; `value` is left out of the query when absent.
  VMixResult send_function(const std::string& function_name,
                           const std::optional<std::string>& value = std::nullopt) const;

 private:
  // The shared instance is re-pointed by one thread while another may be
  // reading it; the lock covers only the copy, never a request.
  mutable std::mutex url_mutex_;
  std::string api_url_;
  double timeout_;
  std::shared_ptr<HttpConnectionPool> connections_;
};

// Replaces the value of every "Value=" (any case) up to the next "&", white
// space, ")", "'" or '"' by "[redacted]".
std::string redact_vmix_values(const std::string& text);

// The API root rule on its own (empty means the default URL).
std::string vmix_api_root(const std::string& api_url);

}  // namespace beaconry
