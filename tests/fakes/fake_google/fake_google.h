#pragma once
// A stand-in for Google's OAuth 2.0 endpoints and the part of the YouTube
// Data API v3 the program uses, on 127.0.0.1. Built from Google's published
// behaviour: the consent page approves at once (or refuses when told to),
// codes are single use and bound to their PKCE challenge and redirect URI,
// access tokens expire, and API calls need `Authorization: Bearer`.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace beaconry::fakes {

using FakeJson = nlohmann::ordered_json;

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // the raw query string as sent
  std::string authorization;
  std::string content_type;
  std::string body;
  std::uint64_t sequence = 0;  // next_request_sequence() when it arrived
};

struct ThumbnailUpload {
  std::string channel;
  std::string video_id;
  std::string content_type;
  size_t bytes = 0;
};

class FakeGoogle {
 public:
  // Listens on 127.0.0.1; port 0 lets the system choose.
  explicit FakeGoogle(int port = 0);
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  int port() const { return port_; }
  std::string base_url() const;
  std::string auth_url() const { return base_url() + "/o/oauth2/v2/auth"; }
  std::string token_url() const { return base_url() + "/token"; }
  std::string api_url() const { return base_url() + "/youtube/v3"; }
  std::string upload_url() const { return base_url() + "/upload/youtube/v3"; }

  // --- OAuth scripting ---
  void register_client(const std::string& client_id, const std::string& client_secret);
  // The channel whose owner "clicks Allow" on the next consent pages.
  void set_signed_in_channel(const std::string& channel);
  // The next consent pages redirect back with error=access_denied.
  void set_consent_denied(bool denied);
  void set_access_token_lifetime(std::chrono::seconds lifetime);
  // Every access token issued so far stops working, as after its hour ran out.
  void expire_access_tokens();
  // Every refresh token issued so far is revoked (invalid_grant on refresh).
  void revoke_refresh_tokens();
  // Issues tokens for `channel` as a finished sign-in would, without the
  // browser round: {access token, refresh token}.
  std::pair<std::string, std::string> grant_tokens(const std::string& client_id,
                                                   const std::string& channel = "main");
  // Every token value handed out, for checks that none leaked.
  std::vector<std::string> issued_secrets() const;
  int token_grants(const std::string& grant_type) const;
  // The last consent request's query parameters.
  std::map<std::string, std::string> last_consent_request() const;

  // --- YouTube scripting (resources belong to a channel) ---
  void add_broadcast(const FakeJson& broadcast, const std::string& channel = "main");
  void add_stream(const FakeJson& stream, const std::string& channel = "main");
  void add_video(const FakeJson& video, const std::string& channel = "main");
  // What YouTube says of a stream's ingest: status.streamStatus (active,
  // inactive, ready, ...) and status.healthStatus.status (good, ok, bad,
  // noData).
  void set_stream_status(const std::string& id, const std::string& stream_status,
                         const std::string& health);
  std::optional<FakeJson> broadcast(const std::string& id) const;
  std::optional<FakeJson> video(const std::string& id) const;
  // The next thumbnail upload fails with this status and error reason
  // (429 uploadRateLimitExceeded, 403 quotaExceeded, 400 invalidImage, ...).
  void fail_next_thumbnail(int status, const std::string& reason);
  std::vector<ThumbnailUpload> thumbnail_uploads() const;

  std::vector<RecordedRequest> requests() const;
  // Requests whose path starts with `prefix`.
  std::vector<RecordedRequest> requests_to(const std::string& prefix) const;

 private:
  struct Code {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
    std::string challenge_method;
    std::string channel;
    std::string scope;
    bool offline = false;
  };
  struct Token {
    std::string channel;
    std::string client_id;
    std::string scope;
    std::chrono::system_clock::time_point expires;
    bool revoked = false;
  };
  struct Resource {
    std::string channel;
    FakeJson data;
  };

  void install_routes();
  void record(const httplib::Request& req);
  void consent(const httplib::Request& req, httplib::Response& res);
  void token(const httplib::Request& req, httplib::Response& res);
  // The channel behind a valid Bearer token, or nothing (401 written).
  std::optional<std::string> authorise(const httplib::Request& req, httplib::Response& res);
  void list_broadcasts(const httplib::Request& req, httplib::Response& res);
  void update_broadcast(const httplib::Request& req, httplib::Response& res);
  void list_streams(const httplib::Request& req, httplib::Response& res);
  void list_videos(const httplib::Request& req, httplib::Response& res);
  void update_video(const httplib::Request& req, httplib::Response& res);
  void set_thumbnail(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> clients_;
  std::string signed_in_channel_ = "main";
  bool consent_denied_ = false;
  std::chrono::seconds token_lifetime_{3599};
  std::map<std::string, Code> codes_;
  std::map<std::string, Token> access_tokens_;
  std::map<std::string, Token> refresh_tokens_;
  std::map<std::string, int> grants_;
  std::map<std::string, std::string> last_consent_;
  std::vector<Resource> broadcasts_;
  std::vector<Resource> streams_;
  std::vector<Resource> videos_;
  std::optional<std::pair<int, std::string>> thumbnail_failure_;
  std::vector<ThumbnailUpload> uploads_;
  std::vector<RecordedRequest> requests_;
  int serial_ = 0;
};

}  // namespace beaconry::fakes
