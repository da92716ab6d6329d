#include "fake_google/fake_google.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <sstream>

#include <httplib.h>

namespace beaconry::fakes {

namespace {

constexpr size_t kMaxThumbnailBytes = 2 * 1024 * 1024;

// One thread per connection, joined on shutdown, so a keep-alive client never
// starves the others and no handler outlives the server.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(fn));
  }
  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads)
      t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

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

size_t utf8_length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80)
      ++n;
  }
  return n;
}

std::string param(const httplib::Request& req, const std::string& name) {
  return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : std::string();
}

std::set<std::string> split_commas(const std::string& text) {
  std::set<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty())
      out.insert(item);
  }
  return out;
}

void send_json(httplib::Response& res, int status, const FakeJson& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=UTF-8");
}

// Google's JSON error envelope for the Data API.
void api_error(httplib::Response& res, int status, const std::string& reason,
               const std::string& message, const std::string& domain = "youtube.api") {
  FakeJson item = {{"message", message}, {"domain", domain}, {"reason", reason}};
  send_json(
      res, status,
      {{"error", {{"code", status}, {"message", message}, {"errors", FakeJson::array({item})}}}});
}

void oauth_error(httplib::Response& res, int status, const std::string& error,
                 const std::string& description) {
  send_json(res, status, {{"error", error}, {"error_description", description}});
}

// The resource cut down to the parts the caller asked for.
FakeJson with_parts(const FakeJson& resource, const std::set<std::string>& parts) {
  FakeJson out = FakeJson::object();
  if (resource.contains("kind"))
    out["kind"] = resource["kind"];
  out["etag"] = "fake-etag";
  out["id"] = resource.value("id", "");
  for (const auto& [key, value] : resource.items()) {
    if (key != "kind" && key != "etag" && key != "id" && parts.count(key))
      out[key] = value;
  }
  return out;
}

FakeJson list_response(const std::string& kind, const FakeJson& items) {
  return {{"kind", kind},
          {"etag", "fake-etag"},
          {"pageInfo", {{"totalResults", items.size()}, {"resultsPerPage", items.size()}}},
          {"items", items}};
}

int max_results(const httplib::Request& req, int fallback) {
  const std::string text = param(req, "maxResults");
  if (text.empty())
    return fallback;
  try {
    return std::clamp(std::stoi(text), 0, 50);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

FakeGoogle::FakeGoogle(int port) : server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new ThreadPerConnection(); };
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  });
  server_->set_payload_max_length(8 * 1024 * 1024);
  install_routes();
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0)
    throw std::runtime_error("fake Google could not listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

std::optional<std::string> FakeGoogle::authorise(const httplib::Request& req,
                                                 httplib::Response& res) {
  std::string token;
  const std::string header = req.get_header_value("Authorization");
  if (header.rfind("Bearer ", 0) == 0)
    token = header.substr(7);
  if (token.empty())
    token = param(req, "access_token");  // Google accepts it; we never send it
  {
    std::lock_guard lock(mutex_);
    auto it = access_tokens_.find(token);
    if (it != access_tokens_.end() && std::chrono::system_clock::now() < it->second.expires) {
      return it->second.channel;
    }
  }
  api_error(res, 401, "authError", "Request had invalid authentication credentials.", "global");
  return std::nullopt;
}

void FakeGoogle::list_broadcasts(const httplib::Request& req, httplib::Response& res) {
  auto channel = authorise(req, res);
  if (!channel)
    return;
  const auto parts = split_commas(param(req, "part"));
  if (parts.empty()) {
    api_error(res, 400, "required", "Required parameter: part", "global");
    return;
  }
  const bool by_id = req.has_param("id");
  const bool by_status = req.has_param("broadcastStatus");
  const bool mine = param(req, "mine") == "true";
  if (int(by_id) + int(by_status) + int(mine) != 1) {
    api_error(res, 400, "incompatibleParameters",
              "Exactly one of id, mine and broadcastStatus must be given.");
    return;
  }
  const std::string status = param(req, "broadcastStatus");
  static const std::map<std::string, std::set<std::string>> kStatuses = {
      {"active", {"live", "liveStarting"}},
      {"upcoming", {"created", "ready", "testStarting", "testing"}},
      {"completed", {"complete"}}};
  if (by_status && status != "all" && !kStatuses.count(status)) {
    api_error(res, 400, "invalidValue", "Invalid value for broadcastStatus: " + status);
    return;
  }
  const auto ids = split_commas(param(req, "id"));
  const int limit = by_id ? 50 : max_results(req, 5);
  FakeJson items = FakeJson::array();
  std::lock_guard lock(mutex_);
  for (const auto& r : broadcasts_) {
    if (r.channel != *channel || static_cast<int>(items.size()) >= limit)
      continue;
    if (by_id && !ids.count(r.data.value("id", "")))
      continue;
    if (by_status && status != "all") {
      const std::string life =
          r.data.contains("status") ? r.data["status"].value("lifeCycleStatus", "") : std::string();
      if (!kStatuses.at(status).count(life))
        continue;
    }
    items.push_back(with_parts(r.data, parts));
  }
  send_json(res, 200, list_response("youtube#liveBroadcastListResponse", items));
}

void FakeGoogle::update_broadcast(const httplib::Request& req, httplib::Response& res) {
  auto channel = authorise(req, res);
  if (!channel)
    return;
  const auto parts = split_commas(param(req, "part"));
  const FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (parts.empty() || body.is_discarded() || !body.is_object()) {
    api_error(res, 400, "parseError", "Parse Error", "global");
    return;
  }
  std::lock_guard lock(mutex_);
  auto it = std::find_if(broadcasts_.begin(), broadcasts_.end(), [&](const Resource& r) {
    return r.data.value("id", "") == body.value("id", "");
  });
  if (it == broadcasts_.end()) {
    api_error(res, 404, "liveBroadcastNotFound", "Broadcast not found");
    return;
  }
  if (it->channel != *channel) {
    api_error(res, 403, "insufficientLivePermissions",
              "The user is not authorized to change this broadcast.");
    return;
  }
  if (parts.count("snippet")) {
    const FakeJson sent = body.value("snippet", FakeJson::object());
    if (!sent.contains("scheduledStartTime")) {
      api_error(res, 400, "invalidScheduledStartTime",
                "The request must specify a scheduled start time.");
      return;
    }
    const std::string title = sent.value("title", "");
    if (title.empty() || utf8_length(title) > 100) {
      api_error(res, 400, "invalidTitle", "The broadcast title is missing or too long.");
      return;
    }
    if (utf8_length(sent.value("description", "")) > 5000) {
      api_error(res, 400, "invalidDescription", "The broadcast description is too long.");
      return;
    }
    // Every mutable snippet field takes the sent value; one not sent is gone.
    FakeJson& snippet = it->data["snippet"];
    if (!snippet.is_object())
      snippet = FakeJson::object();
    for (const char* key : {"title", "description", "scheduledStartTime", "scheduledEndTime"}) {
      if (sent.contains(key)) {
        snippet[key] = sent[key];
      } else {
        snippet.erase(key);
      }
    }
  }
  send_json(res, 200, with_parts(it->data, parts));
}

void FakeGoogle::list_streams(const httplib::Request& req, httplib::Response& res) {
  auto channel = authorise(req, res);
  if (!channel)
    return;
  const auto parts = split_commas(param(req, "part"));
  const bool by_id = req.has_param("id");
  const bool mine = param(req, "mine") == "true";
  if (parts.empty() || int(by_id) + int(mine) != 1) {
    api_error(res, 400, "incompatibleParameters", "Exactly one of id and mine must be given.");
    return;
  }
  const auto ids = split_commas(param(req, "id"));
  const int limit = by_id ? 50 : max_results(req, 5);
  FakeJson items = FakeJson::array();
  std::lock_guard lock(mutex_);
  for (const auto& r : streams_) {
    if (r.channel != *channel || static_cast<int>(items.size()) >= limit)
      continue;
    if (by_id && !ids.count(r.data.value("id", "")))
      continue;
    items.push_back(with_parts(r.data, parts));
  }
  send_json(res, 200, list_response("youtube#liveStreamListResponse", items));
}

void FakeGoogle::list_videos(const httplib::Request& req, httplib::Response& res) {
  auto channel = authorise(req, res);
  if (!channel)
    return;
  const auto parts = split_commas(param(req, "part"));
  if (parts.empty() || !req.has_param("id")) {
    api_error(res, 400, "missingRequiredParameter", "No filter selected.");
    return;
  }
  const auto ids = split_commas(param(req, "id"));
  FakeJson items = FakeJson::array();
  std::lock_guard lock(mutex_);
  for (const auto& r : videos_) {
    if (ids.count(r.data.value("id", "")))
      items.push_back(with_parts(r.data, parts));
  }
  send_json(res, 200, list_response("youtube#videoListResponse", items));
}

void FakeGoogle::update_video(const httplib::Request& req, httplib::Response& res) {
  auto channel = authorise(req, res);
  if (!channel)
    return;
  const FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (param(req, "part").empty() || body.is_discarded() || !body.is_object()) {
    api_error(res, 400, "parseError", "Parse Error", "global");
    return;
  }
  std::lock_guard lock(mutex_);
  auto it = std::find_if(videos_.begin(), videos_.end(), [&](const Resource& r) {
    return r.data.value("id", "") == body.value("id", "");
  });
  if (it == videos_.end()) {
    api_error(res, 404, "videoNotFound",
              "The video that you are trying to update cannot be found.");
    return;
  }
  if (it->channel != *channel) {
    api_error(res, 403, "forbidden", "The video that you are trying to update cannot be updated.");
    return;
  }
  const FakeJson sent = body.value("snippet", FakeJson::object());
  if (sent.value("title", "").empty()) {
    api_error(res, 400, "invalidTitle", "The request metadata specifies an invalid video title.");
    return;
  }
  if (!sent.contains("categoryId")) {
    api_error(res, 400, "invalidCategoryId",
              "The snippet.categoryId property specifies an invalid category ID.");
    return;
  }
  FakeJson& snippet = it->data["snippet"];
  for (const char* key : {"title", "description", "tags", "categoryId", "defaultLanguage"}) {
    if (sent.contains(key)) {
      snippet[key] = sent[key];
    } else {
      snippet.erase(key);
    }
  }
  send_json(res, 200, with_parts(it->data, {"snippet"}));
}

void FakeGoogle::set_thumbnail(const httplib::Request& req, httplib::Response& res) {
  auto channel = authorise(req, res);
  if (!channel)
    return;
  const std::string video_id = param(req, "videoId");
  if (video_id.empty()) {
    api_error(res, 400, "required", "Required parameter: videoId", "global");
    return;
  }
  std::lock_guard lock(mutex_);
  const Resource* owner = nullptr;
  for (const auto* list : {&broadcasts_, &videos_}) {
    for (const auto& r : *list) {
      if (r.data.value("id", "") == video_id)
        owner = &r;
    }
  }
  if (owner == nullptr) {
    api_error(res, 404, "videoNotFound",
              "The video that you are trying to update cannot be found.");
    return;
  }
  if (owner->channel != *channel) {
    api_error(res, 403, "forbidden", "The thumbnail can't be set for the specified video.");
    return;
  }
  if (thumbnail_failure_) {
    const auto [status, reason] = *thumbnail_failure_;
    thumbnail_failure_.reset();
    if (reason == "quotaExceeded") {
      api_error(res, status, reason,
                "The request cannot be completed because you have exceeded your quota.",
                "youtube.quota");
    } else if (reason == "uploadRateLimitExceeded") {
      api_error(res, status, reason, "The channel has uploaded too many thumbnails recently.");
    } else if (reason == "invalidImage") {
      api_error(res, status, reason, "The provided image content is invalid.");
    } else {
      api_error(res, status, reason, "Scripted failure.");
    }
    return;
  }
  const std::string type = req.get_header_value("Content-Type");
  if (req.body.empty()) {
    api_error(res, 400, "mediaBodyRequired", "The request does not include the image content.");
    return;
  }
  if (type != "image/jpeg" && type != "image/png" && type != "application/octet-stream") {
    api_error(res, 400, "badContent", "Media type '" + type + "' is not supported.", "global");
    return;
  }
  if (req.body.size() > kMaxThumbnailBytes) {
    api_error(res, 413, "uploadTooLarge", "Media larger than: 2097152", "global");
    return;
  }
  const bool jpeg = req.body.rfind("\xFF\xD8\xFF", 0) == 0;
  const bool png = req.body.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
  if (!jpeg && !png) {
    api_error(res, 400, "invalidImage", "The provided image content is invalid.");
    return;
  }
  uploads_.push_back({*channel, video_id, type, req.body.size()});
  FakeJson thumb = {{"url", "https://i.ytimg.invalid/vi/" + video_id + "/default.jpg"},
                    {"width", 120},
                    {"height", 90}};
  send_json(res, 200,
            {{"kind", "youtube#thumbnailSetResponse"},
             {"etag", "fake-etag"},
             {"items", FakeJson::array({{{"default", thumb}}})}});
}

}  // namespace beaconry::fakes
