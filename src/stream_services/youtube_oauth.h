#pragma once
// A YouTube channel's sign-in (Google's installed-app OAuth flow with a
// loopback redirect and PKCE) and the four jobs done with it: the stream
// key, the broadcast's title and description, its thumbnail, and a local
// connection status. Two instances exist: the main and the guest channel.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/action_result.h"
#include "net/http_client.h"
#include "stream_services/app_identity.h"
#include "stream_services/youtube_api.h"
#include "stream_services/youtube_token.h"

namespace beaconry {

class CredentialManager;
class OAuthLoopbackListener;

inline constexpr const char* YOUTUBE_SCOPE = "https://www.googleapis.com/auth/youtube.force-ssl";
inline constexpr const char* DEFAULT_STREAM_TITLE = "default stream key";
inline constexpr const char* YOUTUBE_CLIENT_ID_SECRET = "youtube:oauth_client_id";
inline constexpr const char* YOUTUBE_CLIENT_SECRET_SECRET = "youtube:oauth_client_secret";
inline constexpr const char* YOUTUBE_TOKEN_SECRET = "youtube:oauth_token_json";
inline constexpr const char* YOUTUBE_GUEST_TOKEN_SECRET = "youtube2:oauth_token_json";

// Google's OAuth and YouTube Data API v3 roots.
struct YouTubeEndpoints {
  std::string auth_url;
  std::string token_url;
  std::string api_url;
  std::string upload_url;

  // ORVANE_GOOGLE_AUTH_URL, ORVANE_GOOGLE_TOKEN_URL, ORVANE_YOUTUBE_API_URL
  // and ORVANE_YOUTUBE_UPLOAD_URL where set, else Google's published ones.
  static YouTubeEndpoints from_environment();
};

struct ClientIdentity {
  std::string client_id;
  std::string client_secret;
  std::string source;  // "custom", "builtin" or ""
};

class YouTubeOAuthManager {
 public:
  explicit YouTubeOAuthManager(CredentialManager& credential_manager,
                               std::string token_secret = YOUTUBE_TOKEN_SECRET,
                               std::string label = "YouTube",
                               YouTubeEndpoints endpoints = YouTubeEndpoints::from_environment(),
                               std::filesystem::path identity_file = default_app_identity_path());
  ~YouTubeOAuthManager();
  YouTubeOAuthManager(const YouTubeOAuthManager&) = delete;
  YouTubeOAuthManager& operator=(const YouTubeOAuthManager&) = delete;

  const std::string& token_secret() const { return token_secret_; }
  const std::string& label() const { return label_; }

  // The Google client is built in: there is nothing to install.
  bool dependencies_available() const { return true; }
  // Local only: no network call.
  Json get_status() const;
  // get_status()'s `connected`, from memory once known, for the status poll
  // that must not wait for the keyring. Our own sign-in and sign-out update
  // it; refresh_connected() re-reads the store (another program may change it).
  bool connected_cached() const;
  void refresh_connected() const;
  ActionResult save_client_credentials(const std::string& client_id,
                                       const std::string& client_secret);
  // Blocks until the browser sign-in completes, fails or is cancelled.
  ActionResult connect();
  // Ends a sign-in that is waiting for the browser (the program is closing,
  // or the operator gave up). A newer connect() also ends an older one.
  void cancel_connect();
  ActionResult disconnect();
  // The stream key is for the caller to store; it must not travel further.
  // A profile whose server URL is rtmps:// gets the stream's secure ingest
  // address where YouTube offers one.
  ActionResult get_stream_ingestion(const std::string& stream_id = "",
                                    const std::string& profile_server_url = "");
  // The current broadcast's `life_cycle` and its bound stream's
  // `stream_status` and `health`, as YouTube words them.
  ActionResult get_live_health();
  ActionResult update_broadcast_metadata(const std::string& title, const std::string& description,
                                         const std::string& broadcast_id = "");
  ActionResult set_broadcast_thumbnail(const std::string& image_path,
                                       const std::string& broadcast_id = "");

  ClientIdentity _client_identity() const;
  std::optional<std::string> _get_client_id() const;
  std::optional<std::string> _get_client_secret() const;
  std::optional<YouTubeToken> _load_credentials() const;

 private:
  struct Service {
    ActionResult failure;
    std::optional<YouTubeApi> api;
  };
  struct BroadcastLookup {
    YouTubeCall call;  // the failing call, when !call.ok
    std::optional<Json> broadcast;
  };
  struct StreamChoice {
    std::optional<Json> stream;
    std::string reason;
    std::string refusal;
  };

  Service _build_service() const;
  BroadcastLookup _get_broadcast(const YouTubeApi& api, const std::string& broadcast_id) const;
  StreamChoice _choose_stream(const YouTubeApi& api, const Json& items,
                              const std::string& stream_id) const;
  bool _update_video_snippet(const YouTubeApi& api, const std::string& video_id,
                             const std::string& title, const std::string& description) const;
  std::string secret(const std::string& name) const;
  // The sign-in itself; connect() wraps its failures in one sentence.
  std::string run_sign_in(const ClientIdentity& identity, YouTubeToken& token);
  std::string exchange_code(const ClientIdentity& identity, const std::string& code,
                            const std::string& verifier, const std::string& redirect_uri,
                            YouTubeToken& token) const;
  std::string refresh(YouTubeToken& token) const;

  CredentialManager& credential_manager_;
  std::string token_secret_;
  std::string label_;
  YouTubeEndpoints endpoints_;
  std::filesystem::path identity_file_;
  HttpClient http_;

  mutable std::mutex connected_mutex_;  // guards only the cached flag below
  mutable std::optional<bool> connected_;
  std::mutex pending_mutex_;  // guards only the pointer below
  std::shared_ptr<OAuthLoopbackListener> pending_;
};

}  // namespace beaconry
