// Sign-in, sign-out, status and the authorised API client.
#include "stream_services/youtube_oauth.h"

#include "foundation/desktop.h"
#include "foundation/json_parse.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "net/url.h"
#include "stores/credential_manager.h"
#include "stream_services/oauth_loopback.h"
#include "stream_services/oauth_pkce.h"

namespace beaconry {

namespace {

constexpr const char* kGoogleAuthUrl = "https://accounts.google.com/o/oauth2/v2/auth";
constexpr const char* kGoogleTokenUrl = "https://oauth2.googleapis.com/token";
constexpr const char* kYouTubeApiUrl = "https://www.googleapis.com/youtube/v3";
constexpr const char* kYouTubeUploadUrl = "https://www.googleapis.com/upload/youtube/v3";

constexpr std::chrono::seconds kTokenConnectTimeout{10};
constexpr std::chrono::seconds kTokenReadTimeout{30};

// Google's token endpoint error: {"error": "...", "error_description": "..."}.
std::string describe_token_error(const HttpResponse& response) {
  if (!response.answered()) {
    return response.error_text.empty() ? std::string(http_error_kind_name(response.error))
                                       : response.error_text;
  }
  const Json data = parse_json_value(response.body);
  std::string text = "HTTP " + std::to_string(response.status);
  if (data.is_object() && data.contains("error") && data["error"].is_string()) {
    text = data["error"].get<std::string>();
    if (data.contains("error_description") && data["error_description"].is_string()) {
      text += ": " + data["error_description"].get<std::string>();
    }
  }
  return text;
}

bool succeeded(const CredentialResult& result) {
  return result.value("ok", false);
}

std::string message_of(const CredentialResult& result) {
  return result.value("message", "");
}

// A POST of form fields to Google's token endpoint; both grants use it.
HttpRequest token_request(const std::string& url,
                          const std::vector<std::pair<std::string, std::string>>& fields) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.content_type = "application/x-www-form-urlencoded";
  request.body = form_query(fields);
  request.headers = {{"Accept", "application/json"}};
  request.connect_timeout = kTokenConnectTimeout;
  request.read_timeout = kTokenReadTimeout;
  return request;
}

}  // namespace

YouTubeEndpoints YouTubeEndpoints::from_environment() {
  return {env_value("ORVANE_GOOGLE_AUTH_URL").value_or(kGoogleAuthUrl),
          env_value("ORVANE_GOOGLE_TOKEN_URL").value_or(kGoogleTokenUrl),
          env_value("ORVANE_YOUTUBE_API_URL").value_or(kYouTubeApiUrl),
          env_value("ORVANE_YOUTUBE_UPLOAD_URL").value_or(kYouTubeUploadUrl)};
}

YouTubeOAuthManager::YouTubeOAuthManager(CredentialManager& credential_manager,
                                         std::string token_secret, std::string label,
                                         YouTubeEndpoints endpoints,
                                         std::filesystem::path identity_file)
    : credential_manager_(credential_manager),
      token_secret_(std::move(token_secret)),
      label_(std::move(label)),
      endpoints_(std::move(endpoints)),
      identity_file_(std::move(identity_file)) {}

YouTubeOAuthManager::~YouTubeOAuthManager() {
  cancel_connect();
}

std::string YouTubeOAuthManager::secret(const std::string& name) const {
  return credential_manager_.get_secret(name).value_or("");
}

ClientIdentity YouTubeOAuthManager::_client_identity() const {
  const std::string custom_id = trim(secret(YOUTUBE_CLIENT_ID_SECRET));
  const std::string custom_secret = trim(secret(YOUTUBE_CLIENT_SECRET_SECRET));
  if (!custom_id.empty() && !custom_secret.empty())
    return {custom_id, custom_secret, "custom"};
  const Json identity = read_app_identity(identity_file_);
  const std::string builtin_id = app_identity_value(identity, "youtube_client_id");
  const std::string builtin_secret = app_identity_value(identity, "youtube_client_secret");
  if (!builtin_id.empty() && !builtin_secret.empty()) {
    return {builtin_id, builtin_secret, "builtin"};
  }
  return {"", "", ""};
}

std::optional<std::string> YouTubeOAuthManager::_get_client_id() const {
  std::string id = _client_identity().client_id;
  if (id.empty())
    return std::nullopt;
  return id;
}

std::optional<std::string> YouTubeOAuthManager::_get_client_secret() const {
  std::string value = _client_identity().client_secret;
  if (value.empty())
    return std::nullopt;
  return value;
}

std::optional<YouTubeToken> YouTubeOAuthManager::_load_credentials() const {
  const std::string text = secret(token_secret_);
  if (text.empty())
    return std::nullopt;
  return parse_token_record(text, YOUTUBE_SCOPE);
}

Json YouTubeOAuthManager::get_status() const {
  const ClientIdentity identity = _client_identity();
  const std::string record = secret(token_secret_);
  const bool token_saved = !record.empty();
  const bool connected = token_saved && parse_token_record(record, YOUTUBE_SCOPE).has_value();
  Json status = Json::object();
  status["dependencies_available"] = dependencies_available();
  status["identity_source"] = identity.source;
  status["configured"] = !identity.client_id.empty() && !identity.client_secret.empty();
  status["token_saved"] = token_saved;
  status["connected"] = connected;
  status["needs_reconnect"] = token_saved && !connected;
  {
    std::lock_guard lock(connected_mutex_);
    connected_ = connected;
  }
  return status;
}

bool YouTubeOAuthManager::connected_cached() const {
  {
    std::lock_guard lock(connected_mutex_);
    if (connected_)
      return *connected_;
  }
  refresh_connected();
  std::lock_guard lock(connected_mutex_);
  return connected_.value_or(false);
}

void YouTubeOAuthManager::refresh_connected() const {
  const std::string record = secret(token_secret_);
  const bool connected = !record.empty() && parse_token_record(record, YOUTUBE_SCOPE).has_value();
  std::lock_guard lock(connected_mutex_);
  connected_ = connected;
}

ActionResult YouTubeOAuthManager::save_client_credentials(const std::string& client_id,
                                                          const std::string& client_secret) {
  const std::string clean_id = trim(client_id);
  const std::string clean_secret = trim(client_secret);
  if (clean_id.empty() || clean_secret.empty()) {
    return _result(false, "YouTube client ID and client secret are required.");
  }
  const auto id_write = credential_manager_.set_secret(YOUTUBE_CLIENT_ID_SECRET, clean_id);
  const auto secret_write =
      credential_manager_.set_secret(YOUTUBE_CLIENT_SECRET_SECRET, clean_secret);
  if (!succeeded(id_write))
    return _result(false, message_of(id_write));
  if (!succeeded(secret_write))
    return _result(false, message_of(secret_write));
  return _result(true, "Saved YouTube OAuth client credentials locally.");
}

ActionResult YouTubeOAuthManager::connect() {
  const ClientIdentity identity = _client_identity();
  if (identity.client_id.empty() || identity.client_secret.empty()) {
    return _result(false,
                   "No Google app identity is available. This build has no built-in Orvane "
                   "client (orvane_app_identity.json) and no client ID/secret is saved in "
                   "Settings > YouTube.");
  }
  YouTubeToken token;
  const std::string failure = run_sign_in(identity, token);
  if (!failure.empty())
    return _result(false, "YouTube connection failed: " + failure);
  const auto write = credential_manager_.set_secret(token_secret_, serialise_token_record(token));
  if (!succeeded(write))
    return _result(false, message_of(write));
  {
    std::lock_guard lock(connected_mutex_);
    connected_ = true;
  }
  return _result(true, "Connected " + label_ + " account.");
}

std::string YouTubeOAuthManager::run_sign_in(const ClientIdentity& identity, YouTubeToken& token) {
  const auto state = make_oauth_state();
  const auto verifier = make_code_verifier();
  if (!state || !verifier)
    return "the system's secure random source failed";
  auto listener = std::make_shared<OAuthLoopbackListener>(*state);
  if (!listener->listening())
    return "could not listen for the sign-in on 127.0.0.1";
  {
    std::lock_guard lock(pending_mutex_);
    if (pending_)
      pending_->cancel();  // the operator started over
    pending_ = listener;
  }
  const std::string redirect_uri = listener->redirect_uri();
  const std::string consent_url = endpoints_.auth_url +
                                  (endpoints_.auth_url.find('?') == std::string::npos ? "?" : "&") +
                                  form_query({{"response_type", "code"},
                                              {"client_id", identity.client_id},
                                              {"redirect_uri", redirect_uri},
                                              {"scope", YOUTUBE_SCOPE},
                                              {"state", *state},
                                              {"code_challenge", code_challenge_s256(*verifier)},
                                              {"code_challenge_method", "S256"},
                                              {"access_type", "offline"},
                                              {"prompt", "consent"}});
  const OkMessage opened = open_url(consent_url);
  OAuthCallback callback;
  if (opened.ok)
    callback = listener->wait();
  {
    std::lock_guard lock(pending_mutex_);
    if (pending_ == listener)
      pending_.reset();
  }
  listener.reset();
  if (!opened.ok)
    return opened.message;
  switch (callback.outcome) {
    case OAuthCallback::Outcome::kCancelled:
      return "the sign-in was cancelled before the browser returned";
    case OAuthCallback::Outcome::kError:
      return "Google did not grant access (" + callback.error + ")";
    case OAuthCallback::Outcome::kCode:
      break;
  }
  return exchange_code(identity, callback.code, *verifier, redirect_uri, token);
}

std::string YouTubeOAuthManager::exchange_code(const ClientIdentity& identity,
                                               const std::string& code, const std::string& verifier,
                                               const std::string& redirect_uri,
                                               YouTubeToken& token) const {
  const HttpRequest request =
      token_request(endpoints_.token_url, {{"grant_type", "authorization_code"},
                                           {"code", code},
                                           {"client_id", identity.client_id},
                                           {"client_secret", identity.client_secret},
                                           {"redirect_uri", redirect_uri},
                                           {"code_verifier", verifier}});
  const auto now = std::chrono::system_clock::now();
  const HttpResponse response = http_.send(request);
  if (!response.answered() || response.status != 200)
    return describe_token_error(response);
  token = YouTubeToken{};
  token.token_uri = endpoints_.token_url;
  token.client_id = identity.client_id;
  token.client_secret = identity.client_secret;
  token.scopes = {YOUTUBE_SCOPE};
  if (!apply_token_response(token, parse_json_value(response.body), now)) {
    return "Google's token answer held no access token";
  }
  return "";
}

void YouTubeOAuthManager::cancel_connect() {
  std::shared_ptr<OAuthLoopbackListener> pending;
  {
    std::lock_guard lock(pending_mutex_);
    pending = pending_;
  }
  if (pending)
    pending->cancel();
}

ActionResult YouTubeOAuthManager::disconnect() {
  const auto removed = credential_manager_.delete_secret(token_secret_);
  {
    std::lock_guard lock(connected_mutex_);
    connected_.reset();  // the store says whether the removal took
  }
  // A token that could not be removed is still there: say so, and why.
  if (!succeeded(removed)) {
    return _result(
        false, "Could not disconnect the " + label_ + " account. " + text_of(removed, "message"));
  }
  return _result(true, "Disconnected " + label_ + " account.");
}

std::string YouTubeOAuthManager::refresh(YouTubeToken& token) const {
  const HttpRequest request =
      token_request(token.token_uri.empty() ? endpoints_.token_url : token.token_uri,
                    {{"grant_type", "refresh_token"},
                     {"refresh_token", token.refresh_token},
                     {"client_id", token.client_id},
                     {"client_secret", token.client_secret}});
  const auto now = std::chrono::system_clock::now();
  const HttpResponse response = http_.send(request);
  if (!response.answered() || response.status != 200)
    return describe_token_error(response);
  if (!apply_token_response(token, parse_json_value(response.body), now)) {
    return "Google's token answer held no access token";
  }
  return "";
}

YouTubeOAuthManager::Service YouTubeOAuthManager::_build_service() const {
  Service service;
  const std::string text = secret(token_secret_);
  std::optional<YouTubeToken> token;
  if (!text.empty())
    token = parse_token_record(text, YOUTUBE_SCOPE);
  if (!token) {
    service.failure = _result(false, text.empty() ? "Connect YouTube before pushing titles."
                                                  : "Saved YouTube token could not be used. "
                                                    "Disconnect and connect YouTube again.");
    return service;
  }
  if (token->expired() && !token->refresh_token.empty()) {
    const std::string failure = refresh(*token);
    if (!failure.empty()) {
      service.failure = _result(false, "YouTube authorization failed: " + failure);
      return service;
    }
    // A failed write only means the next call refreshes again.
    (void)credential_manager_.set_secret(token_secret_, serialise_token_record(*token));
  }
  if (token->expired() && token->refresh_token.empty()) {
    service.failure = _result(false,
                              "YouTube token expired without a refresh token. Disconnect and "
                              "connect YouTube again.");
    return service;
  }
  service.api.emplace(http_, endpoints_.api_url, endpoints_.upload_url, token->access_token);
  return service;
}

}  // namespace beaconry
