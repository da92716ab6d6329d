// The fake's server, its scripting calls and the OAuth half: the consent page
// and the token endpoint.
#include "fake_google/fake_google.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <sstream>

#include <httplib.h>

#include "loopback_http_server.h"

#include "fake_google/fake_google_wire.h"
#include "fake_sequence.h"
#include "request_log.h"

namespace beaconry::fakes {

namespace {

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// RFC 7636: BASE64URL-ENCODE(SHA256(ASCII(code_verifier))), no padding.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  unsigned char b64[64] = {};
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  std::string out(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
  for (char& c : out) {
    if (c == '+')
      c = '-';
    if (c == '/')
      c = '_';
  }
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  return out;
}

bool is_loopback_redirect(const std::string& uri) {
  for (const char* prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    const std::string p(prefix);
    if (uri.rfind(p, 0) != 0)
      continue;
    size_t i = p.size();
    size_t digits = 0;
    while (i < uri.size() && std::isdigit(static_cast<unsigned char>(uri[i])))
      ++i, ++digits;
    if (digits > 0 && (i == uri.size() || uri[i] == '/'))
      return true;
  }
  return false;
}

}  // namespace

using namespace wire;

FakeGoogle::FakeGoogle(int port) : server_(std::make_unique<httplib::Server>()) {
  server_->set_payload_max_length(8 * 1024 * 1024);
  install_routes();
  port_ = listen_on_loopback(*server_, port, thread_, "fake Google");
}

FakeGoogle::~FakeGoogle() {
  server_->stop();
  if (thread_.joinable())
    thread_.join();
}

std::string FakeGoogle::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeGoogle::register_client(const std::string& client_id, const std::string& client_secret) {
  std::lock_guard lock(mutex_);
  clients_[client_id] = client_secret;
}

void FakeGoogle::set_signed_in_channel(const std::string& channel) {
  std::lock_guard lock(mutex_);
  signed_in_channel_ = channel;
}

void FakeGoogle::set_consent_denied(bool denied) {
  std::lock_guard lock(mutex_);
  consent_denied_ = denied;
}

void FakeGoogle::set_access_token_lifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(mutex_);
  token_lifetime_ = lifetime;
}

void FakeGoogle::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  for (auto& [value, token] : access_tokens_)
    token.expires = std::chrono::system_clock::now();
}

void FakeGoogle::revoke_refresh_tokens() {
  std::lock_guard lock(mutex_);
  for (auto& [value, token] : refresh_tokens_)
    token.revoked = true;
}

std::pair<std::string, std::string> FakeGoogle::grant_tokens(const std::string& client_id,
                                                             const std::string& channel) {
  std::lock_guard lock(mutex_);
  Token token{channel, client_id, "https://www.googleapis.com/auth/youtube.force-ssl",
              std::chrono::system_clock::now() + token_lifetime_, false};
  const std::string access = "ya29.fake-access-" + std::to_string(++serial_);
  const std::string refresh = "1//fake-refresh-" + std::to_string(++serial_);
  access_tokens_[access] = token;
  refresh_tokens_[refresh] = token;
  return {access, refresh};
}

std::vector<std::string> FakeGoogle::issued_secrets() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [value, token] : access_tokens_)
    out.push_back(value);
  for (const auto& [value, token] : refresh_tokens_)
    out.push_back(value);
  for (const auto& [id, secret] : clients_)
    out.push_back(secret);
  return out;
}

int FakeGoogle::token_grants(const std::string& grant_type) const {
  std::lock_guard lock(mutex_);
  auto it = grants_.find(grant_type);
  return it == grants_.end() ? 0 : it->second;
}

std::map<std::string, std::string> FakeGoogle::last_consent_request() const {
  std::lock_guard lock(mutex_);
  return last_consent_;
}

void FakeGoogle::add_broadcast(const FakeJson& broadcast, const std::string& channel) {
  std::lock_guard lock(mutex_);
  FakeJson data = broadcast;
  data["kind"] = "youtube#liveBroadcast";
  broadcasts_.push_back({channel, data});
}

void FakeGoogle::add_stream(const FakeJson& stream, const std::string& channel) {
  std::lock_guard lock(mutex_);
  FakeJson data = stream;
  data["kind"] = "youtube#liveStream";
  streams_.push_back({channel, data});
}

void FakeGoogle::set_stream_status(const std::string& id, const std::string& stream_status,
                                   const std::string& health) {
  std::lock_guard lock(mutex_);
  for (auto& stream : streams_) {
    if (stream.data.value("id", "") == id) {
      stream.data["status"]["streamStatus"] = stream_status;
      stream.data["status"]["healthStatus"] = {{"status", health}};
    }
  }
}

void FakeGoogle::add_video(const FakeJson& video, const std::string& channel) {
  std::lock_guard lock(mutex_);
  FakeJson data = video;
  data["kind"] = "youtube#video";
  videos_.push_back({channel, data});
}

std::optional<FakeJson> FakeGoogle::broadcast(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : broadcasts_) {
    if (r.data.value("id", "") == id)
      return r.data;
  }
  return std::nullopt;
}

std::optional<FakeJson> FakeGoogle::video(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : videos_) {
    if (r.data.value("id", "") == id)
      return r.data;
  }
  return std::nullopt;
}

void FakeGoogle::fail_next_thumbnail(int status, const std::string& reason) {
  std::lock_guard lock(mutex_);
  thumbnail_failure_ = std::make_pair(status, reason);
}

std::vector<ThumbnailUpload> FakeGoogle::thumbnail_uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::vector<RecordedRequest> FakeGoogle::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeGoogle::requests_to(const std::string& prefix) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.path.rfind(prefix, 0) == 0)
      out.push_back(r);
  }
  return out;
}

void FakeGoogle::record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  const size_t q = req.target.find('?');
  if (q != std::string::npos)
    r.query = req.target.substr(q + 1);
  r.authorization = req.get_header_value("Authorization");
  r.content_type = req.get_header_value("Content-Type");
  r.body = req.body;
  r.sequence = next_request_sequence();
  log_contract_request("google", {{"method", r.method},
                                  {"path", r.path},
                                  {"query", without_secrets(r.query)},
                                  {"content_type", r.content_type},
                                  {"body", loggable_body(r.content_type, r.body)}});
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
}

void FakeGoogle::install_routes() {
  using httplib::Request;
  using httplib::Response;
  auto wrap = [this](void (FakeGoogle::*handler)(const Request&, Response&)) {
    return [this, handler](const Request& req, Response& res) {
      record(req);
      (this->*handler)(req, res);
    };
  };
  server_->Get("/o/oauth2/v2/auth", wrap(&FakeGoogle::consent));
  server_->Post("/token", wrap(&FakeGoogle::token));
  server_->Get("/youtube/v3/liveBroadcasts", wrap(&FakeGoogle::list_broadcasts));
  server_->Put("/youtube/v3/liveBroadcasts", wrap(&FakeGoogle::update_broadcast));
  server_->Get("/youtube/v3/liveStreams", wrap(&FakeGoogle::list_streams));
  server_->Get("/youtube/v3/videos", wrap(&FakeGoogle::list_videos));
  server_->Put("/youtube/v3/videos", wrap(&FakeGoogle::update_video));
  server_->Post("/upload/youtube/v3/thumbnails/set", wrap(&FakeGoogle::set_thumbnail));
}

void FakeGoogle::consent(const httplib::Request& req, httplib::Response& res) {
  const std::string client_id = param(req, "client_id");
  const std::string redirect_uri = param(req, "redirect_uri");
  const std::string state = param(req, "state");
  std::lock_guard lock(mutex_);
  last_consent_.clear();
  for (const auto& [key, value] : req.params)
    last_consent_[key] = value;
  // Google shows its own error page (no redirect) for a bad client or URI.
  if (!clients_.count(client_id)) {
    res.status = 401;
    res.set_content("Error 401: invalid_client", "text/plain");
    return;
  }
  if (!is_loopback_redirect(redirect_uri)) {
    res.status = 400;
    res.set_content("Error 400: redirect_uri_mismatch", "text/plain");
    return;
  }
  const std::string method = param(req, "code_challenge_method");
  const std::string challenge = param(req, "code_challenge");
  if (param(req, "response_type") != "code" || param(req, "scope").empty() ||
      (!method.empty() && method != "S256" && method != "plain") ||
      (!challenge.empty() && (challenge.size() < 43 || challenge.size() > 128))) {
    res.status = 400;
    res.set_content("Error 400: invalid_request", "text/plain");
    return;
  }
  const std::string sep = redirect_uri.find('?') == std::string::npos ? "?" : "&";
  std::string location = redirect_uri + sep;
  if (consent_denied_) {
    location += "error=access_denied&state=" + percent_encode(state);
  } else {
    const std::string code = "4/fake-code-" + std::to_string(++serial_);
    codes_[code] = {client_id,
                    redirect_uri,
                    challenge,
                    method.empty() ? "plain" : method,
                    signed_in_channel_,
                    param(req, "scope"),
                    param(req, "access_type") == "offline"};
    location += "state=" + percent_encode(state) + "&code=" + percent_encode(code) +
                "&scope=" + percent_encode(param(req, "scope"));
  }
  res.status = 302;
  res.set_header("Location", location);
}

void FakeGoogle::token(const httplib::Request& req, httplib::Response& res) {
  const std::string grant_type = param(req, "grant_type");
  const std::string client_id = param(req, "client_id");
  std::lock_guard lock(mutex_);
  ++grants_[grant_type];
  auto client = clients_.find(client_id);
  if (client == clients_.end() || client->second != param(req, "client_secret")) {
    oauth_error(res, 401, "invalid_client", "Unauthorized");
    return;
  }
  Token issued;
  bool with_refresh = false;
  if (grant_type == "authorization_code") {
    auto it = codes_.find(param(req, "code"));
    if (it == codes_.end() || it->second.client_id != client_id) {
      oauth_error(res, 400, "invalid_grant", "Malformed auth code.");
      return;
    }
    const Code code = it->second;
    codes_.erase(it);  // single use, even when the exchange fails below
    if (code.redirect_uri != param(req, "redirect_uri")) {
      oauth_error(res, 400, "redirect_uri_mismatch", "Bad Request");
      return;
    }
    if (!code.challenge.empty()) {
      const std::string verifier = param(req, "code_verifier");
      if (verifier.empty()) {
        oauth_error(res, 400, "invalid_grant", "Missing code verifier.");
        return;
      }
      const std::string derived = code.challenge_method == "S256" ? s256(verifier) : verifier;
      if (derived != code.challenge) {
        oauth_error(res, 400, "invalid_grant", "Invalid code verifier.");
        return;
      }
    }
    issued = {code.channel, client_id, code.scope, {}, false};
    with_refresh = code.offline;
  } else if (grant_type == "refresh_token") {
    auto it = refresh_tokens_.find(param(req, "refresh_token"));
    if (it == refresh_tokens_.end() || it->second.revoked || it->second.client_id != client_id) {
      oauth_error(res, 400, "invalid_grant", "Token has been expired or revoked.");
      return;
    }
    issued = it->second;
  } else {
    oauth_error(res, 400, "unsupported_grant_type", "Invalid grant_type: " + grant_type);
    return;
  }
  issued.expires = std::chrono::system_clock::now() + token_lifetime_;
  const std::string access = "ya29.fake-access-" + std::to_string(++serial_);
  access_tokens_[access] = issued;
  FakeJson body = {{"access_token", access},
                   {"expires_in", token_lifetime_.count()},
                   {"scope", issued.scope},
                   {"token_type", "Bearer"}};
  if (with_refresh) {
    const std::string refresh = "1//fake-refresh-" + std::to_string(++serial_);
    refresh_tokens_[refresh] = issued;
    body["refresh_token"] = refresh;
  }
  res.set_header("Cache-Control", "no-cache, no-store, max-age=0, must-revalidate");
  send_json(res, 200, body);
}

}  // namespace beaconry::fakes
