#pragma once
// What the server does with a request or a station's frame, apart from the
// transport: the station endpoints, the admin API, and the hub that knows
// which station is connected where. The transport (central_server.cpp) calls
// it from the event loop's threads; it never waits on the network itself
// (the one outside call, the Graph exchange, comes back as `deferred`).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "central_store.h"
#include "foundation/json_writer.h"

namespace beaconry::central {

struct CentralLimits {
  std::size_t max_connections = 10000;
  std::size_t header_bytes = 16 * 1024;
  std::size_t body_bytes = 64 * 1024;
  std::size_t report_bytes = 1024 * 1024;
  std::uint64_t upload_bytes = 256ull * 1024 * 1024;
  std::size_t frame_bytes = 256 * 1024;
  std::size_t station_queue = 64;  // frames waiting for one station, and their bytes
  std::size_t station_queue_bytes = 1024 * 1024;
  std::size_t event_queue = 256;  // events waiting for one admin's stream
  std::size_t event_queue_bytes = 4 * 1024 * 1024;
  std::size_t admin_sessions = 64;
  std::size_t commands_kept = 1000;
  std::size_t result_bytes = 16 * 1024;  // a station's answer as kept for the admin
  int reports_per_hour = 20;             // a station's problem reports; then 429
  // A WebSocket that has not said a valid hello by then is closed.
  std::chrono::milliseconds hello_deadline{std::chrono::seconds(30)};
};

struct CentralConfig {
  std::string address = "127.0.0.1";
  int port = 38790;  // 0: the system chooses
  int threads = 1;
  std::filesystem::path data_dir;
  std::filesystem::path web_dir;  // served at /admin/; empty: none
  std::string tls_cert;           // PEM files; both empty: plain HTTP
  std::string tls_key;
  // The deployment's Meta app for the Facebook relay; empty id: none.
  std::string graph_url = "https://graph.facebook.com";
  std::string facebook_app_id;
  std::string facebook_config_id;
  std::string facebook_app_secret;  // read by load_facebook_secret, never logged
  // Base64 Ed25519 public keys a release upload must verify against; empty: any signature.
  std::vector<std::string> release_keys;
  CentralLimits limits;
};

// The app secret from a file only its owner can read, or from the environment
// variable ORVANE_CENTRAL_FACEBOOK_SECRET when `file` is empty. Empty with
// `error` set when the file is readable by others or cannot be read.
std::string load_facebook_secret(const std::filesystem::path& file, std::string& error);

struct HttpIn {
  std::string method;
  std::string path;   // decoded target path, without the query
  std::string query;  // raw
  std::string body;
  std::filesystem::path body_file;  // the release upload's bytes
  std::string remote_address;
  std::string cookie;
  std::string csrf;
  std::string range;
  std::string signature;  // X-Release-Signature
};

struct FileOut {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t total = 0;
};

struct HttpOut {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<FileOut> file;
  bool events = false;  // becomes the admin's live event stream
  // Work that waits on the network: run off the loop; its answer replaces this one.
  std::function<HttpOut()> deferred;
};

// A station's open WebSocket, as the hub sees it. Thread-safe.
class StationLink {
 public:
  virtual ~StationLink() = default;
  // False when the link's queue is full; the frame is dropped.
  virtual bool send(std::string text) = 0;
  virtual void close() = 0;
};

// An admin's event stream. Thread-safe.
class EventLink {
 public:
  virtual ~EventLink() = default;
  virtual bool send(std::string text) = 0;
  virtual void close() = 0;
};

class CentralApp {
 public:
  CentralApp(CentralConfig config, std::unique_ptr<CentralStore> store);

  const CentralConfig& config() const { return config_; }
  CentralStore& store() { return *store_; }

  // Limit for a request's body, chosen from its head.
  std::uint64_t body_limit(const std::string& method, const std::string& path) const;
  bool is_upload(const std::string& method, const std::string& path) const;
  std::filesystem::path upload_folder() const;
  HttpOut handle(const HttpIn& in);

  // The remote-control channel. Frames of a link before its hello are ignored
  // (except the hello itself).
  void on_station_text(const std::shared_ptr<StationLink>& link, const std::string& text);
  void on_station_closed(const std::shared_ptr<StationLink>& link);
  bool identified(const StationLink* link) const;
  void on_events_opened(const std::shared_ptr<EventLink>& link);
  void on_events_closed(const std::shared_ptr<EventLink>& link);

  // Returns the new token's secret (shown once).
  std::string create_token(const std::string& label, const std::string& machine_id,
                           std::int64_t* id = nullptr);
  bool revoke_token(std::int64_t id);
  void set_admin_password(const std::string& password);
  bool has_admin_password();
  std::size_t online_stations() const;
  void close_all();
  // Forgets every link without closing it (the loop that owns them is going away).
  void drop_links();

 private:
  struct Live {
    std::shared_ptr<StationLink> link;
    std::int64_t token_id = 0;
    std::string last_heartbeat;
  };
  struct Target {
    std::string machine_id;
    std::string state;
    Json result;
  };
  struct Command {
    std::string id;
    std::string name;
    Json args;
    std::string created_at;
    std::chrono::steady_clock::time_point created;
    std::vector<Target> targets;
  };
  struct AdminSession {
    std::string csrf;
    std::chrono::steady_clock::time_point expires;
  };
  struct Attempts {
    int failures = 0;
    std::chrono::steady_clock::time_point window_start;
  };

  // The token and station a request or hello names; empty with `error` set.
  std::optional<TokenRecord> check_station(const Json& body, std::string& error, int& status);
  void record_station(const std::string& machine_id, std::int64_t token_id, const Json* hello);
  // A relay request's body, its station checked and recorded; otherwise the
  // refusal to answer with.
  std::optional<HttpOut> relay_station(const HttpIn& in, Json& body);
  void station_frame(const std::shared_ptr<StationLink>& link, const std::string& text);

  HttpOut station_route(const HttpIn& in);
  HttpOut bug_report(const HttpIn& in);
  HttpOut update_feed(const HttpIn& in);
  HttpOut relay_identity(const HttpIn& in);
  HttpOut relay_exchange(const HttpIn& in);
  HttpOut admin_route(const HttpIn& in);
  HttpOut admin_static(const HttpIn& in);
  HttpOut login(const HttpIn& in);

  HttpOut admin_stations(const HttpIn& in, const std::string& rest);
  HttpOut admin_commands(const HttpIn& in, const std::string& rest);
  HttpOut admin_reports(const HttpIn& in, const std::string& rest);
  HttpOut admin_releases(const HttpIn& in, const std::string& rest);
  HttpOut admin_tokens(const HttpIn& in, const std::string& rest);

  Json station_json(const StationRecord& record);
  Json command_json(const Command& command) const;
  void broadcast(const std::string& event, const Json& data);
  void note_result(const std::string& machine_id, const Json& frame);

  CentralConfig config_;
  std::unique_ptr<CentralStore> store_;

  mutable std::mutex mutex_;  // everything below
  std::map<std::string, Live> live_;
  std::map<const StationLink*, std::string> link_station_;
  std::map<std::string, Command> commands_;
  std::uint64_t next_command_ = 1;
  std::set<std::shared_ptr<EventLink>> events_;
  std::map<std::string, AdminSession> sessions_;
  std::map<std::string, Attempts> attempts_;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> report_times_;
};

std::string utc_now();

}  // namespace beaconry::central
