#pragma once
// The local HTTP API ("the Stream Deck API") for the Stream Deck and the web
// dashboard: one thread per connection, so a request that blocks for minutes
// never delays another.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/desktop.h"
#include "foundation/paths.h"
#include "http_server/api_listener.h"

namespace beaconry {

class BeaconryState;
class HttpServer;

inline constexpr int COMPANION_PORT = 38788;
inline constexpr const char* COMPANION_DEFAULT_HOST = "127.0.0.1";
// The one limit of a request body, whatever its form (length, chunked,
// URL-encoded or multipart form): larger ones answer 413.
inline constexpr std::size_t API_MAX_BODY_BYTES = 16 * 1024 * 1024;
// How long stop() lets requests that are being answered finish.
inline constexpr std::chrono::milliseconds API_STOP_GRACE{5000};
// A chunked body as sent carries its framing too; reading stops here even
// when the framing is all there is.
inline constexpr std::size_t API_MAX_BODY_WIRE_BYTES = API_MAX_BODY_BYTES + 1024 * 1024;

class CompanionApiServer {
 public:
  CompanionApiServer(BeaconryState& state, std::string host = COMPANION_DEFAULT_HOST,
                     int port = COMPANION_PORT,
                     std::filesystem::path web_dir = get_project_root() / "web");
  // Serves on a listener the caller bound beforehand (its host and port).
  CompanionApiServer(BeaconryState& state, ApiListener listener, std::filesystem::path web_dir);
  ~CompanionApiServer();
  CompanionApiServer(const CompanionApiServer&) = delete;
  CompanionApiServer& operator=(const CompanionApiServer&) = delete;

  // Binds before it returns, so a port in use is reported at once. Port 0
  // takes any free port.
  OkMessage start();
  // Stops accepting, ends idle connections, then waits up to `grace` for the
  // requests being answered. False when some were still running then: the
  // state they use must outlive them.
  bool stop(std::chrono::milliseconds grace = API_STOP_GRACE);
  bool is_running() const;

  std::string base_url() const;
  // The bound port once started, else the configured one.
  int port() const;

 private:
  BeaconryState& state_;
  std::string host_;
  int configured_port_;
  std::filesystem::path web_dir_;
  ApiListener listener_;  // bound ahead by the caller, used by the first start

  mutable std::mutex mutex_;
  std::unique_ptr<HttpServer> server_;
  std::function<void()> end_event_streams_;
  std::atomic<int> bound_port_{0};
};

}  // namespace beaconry
