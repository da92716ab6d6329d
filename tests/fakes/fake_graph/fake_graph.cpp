#include "fake_graph/fake_graph.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <httplib.h>

#include "fake_graph/graph_contract.h"
#include "fake_sequence.h"
#include "loopback_http_server.h"
#include "request_log.h"

namespace beaconry::fakes {

namespace {

constexpr const char* kVersionRoot = "/v25.0";
constexpr const char* kAllPermissions[] = {"pages_show_list", "pages_read_engagement",
                                           "pages_manage_posts", "publish_video"};

void graph_error(httplib::Response& res, int status, const std::string& message,
                 const std::string& type, int code) {
  GraphJson body = {{"error", {{"message", message}, {"type", type}, {"code", code}}}};
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=UTF-8");
}

void graph_refuse(httplib::Response& res, const GraphRefusal& refusal) {
  graph_error(res, 400, refusal.message, "OAuthException", 100);
}

void graph_ok(httplib::Response& res, const GraphJson& body) {
  res.status = 200;
  res.set_content(body.dump(), "application/json; charset=UTF-8");
}

std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : "";
}

std::set<std::string> requested_fields(const httplib::Request& req) {
  std::set<std::string> fields;
  const std::string text = param(req, "fields");
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      fields.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::string graph_encode(const std::string& text) {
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

}  // namespace

FakeGraph::FakeGraph(int port) : server_(std::make_unique<httplib::Server>()) {
  install_routes();
  port_ = listen_on_loopback(*server_, port, thread_, "fake Graph API");
}

FakeGraph::~FakeGraph() {
  server_->stop();
  if (thread_.joinable())
    thread_.join();
}

std::string FakeGraph::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeGraph::answer_next(const std::string& method, const std::string& path, int status,
                            const std::string& body) {
  std::lock_guard lock(mutex_);
  scripted_.push_back({method, path, body, status});
}

void FakeGraph::install_routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
      if (it->method != req.method || it->path != req.path)
        continue;
      res.status = it->status;
      res.set_content(it->body, "application/json; charset=UTF-8");
      scripted_.erase(it);
      lock.unlock();
      record(req);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const std::string root = std::string(kVersionRoot);
  server_->Get(root + "/dialog/oauth", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    dialog(req, res);
  });
  server_->Get(root + "/oauth/access_token",
               [this](const httplib::Request& req, httplib::Response& res) {
                 record(req);
                 access_token(req, res);
               });
  server_->Get(R"(/v25\.0/.+)", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    graph_get(req, res);
  });
  server_->Post(R"(/v25\.0/.+)", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    graph_post(req, res);
  });
}

void FakeGraph::record(const httplib::Request& req) {
  GraphRequest r;
  r.method = req.method;
  r.path = req.path;
  const size_t q = req.target.find('?');
  if (q != std::string::npos)
    r.query = req.target.substr(q + 1);
  r.body = req.body;
  r.sequence = next_request_sequence();
  log_contract_request("graph",
                       {{"method", r.method},
                        {"path", r.path},
                        {"query", r.query},
                        {"content_type", req.get_header_value("Content-Type")},
                        {"body", loggable_body(req.get_header_value("Content-Type"), req.body)}});
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
}

// ---- Scripting -------------------------------------------------------------

void FakeGraph::register_app(const std::string& app_id, const std::string& app_secret) {
  std::lock_guard lock(mutex_);
  apps_[app_id] = app_secret;
}

void FakeGraph::set_user(const std::string& user_id, const std::string& name,
                         const std::vector<std::string>& managed_page_ids,
                         const std::set<std::string>& granted_permissions) {
  std::lock_guard lock(mutex_);
  user_id_ = user_id;
  user_name_ = name;
  managed_ = managed_page_ids;
  granted_ = granted_permissions;
}

void FakeGraph::add_page(const FakePage& page) {
  std::lock_guard lock(mutex_);
  pages_[page.id] = page;
}

void FakeGraph::set_login_denied(bool denied) {
  std::lock_guard lock(mutex_);
  login_denied_ = denied;
}

void FakeGraph::set_long_lived_exchange_fails(bool fails) {
  std::lock_guard lock(mutex_);
  long_lived_fails_ = fails;
}

void FakeGraph::set_accounts_page_cap(int size) {
  std::lock_guard lock(mutex_);
  accounts_page_cap_ = size;
}

void FakeGraph::set_paging_next_base(const std::string& base_url) {
  std::lock_guard lock(mutex_);
  paging_next_base_ = base_url;
}

void FakeGraph::set_hide_node_type(bool hide) {
  std::lock_guard lock(mutex_);
  hide_node_type_ = hide;
}

std::string FakeGraph::mint(const std::string& prefix) {
  ++serial_;
  return prefix + std::to_string(serial_) + "ZxQ" + std::to_string(serial_ * 7919 + 104729);
}

std::string FakeGraph::issue_user_token(const std::string& app_id) {
  std::lock_guard lock(mutex_);
  const std::string token = mint("EAAUser");
  tokens_[token] = {"user", user_id_, app_id, false};
  return token;
}

std::string FakeGraph::page_token_locked(const std::string& page_id, const std::string& app_id) {
  const std::string token = mint("EAAPage");
  tokens_[token] = {"page", page_id, app_id, true};
  return token;
}

std::string FakeGraph::issue_page_token(const std::string& page_id, const std::string& app_id) {
  std::lock_guard lock(mutex_);
  return page_token_locked(page_id, app_id);
}

std::vector<std::string> FakeGraph::issued_tokens() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [token, _] : tokens_)
    out.push_back(token);
  for (const auto& [_, secret] : apps_)
    out.push_back(secret);
  for (const auto& video : videos_)
    out.push_back(video.stream_key);
  return out;
}

bool FakeGraph::is_long_lived(const std::string& token) const {
  std::lock_guard lock(mutex_);
  const auto found = tokens_.find(token);
  return found != tokens_.end() && found->second.long_lived;
}

std::string FakeGraph::token_kind(const std::string& token) const {
  std::lock_guard lock(mutex_);
  const auto found = tokens_.find(token);
  return found == tokens_.end() ? "" : found->second.kind;
}

void FakeGraph::add_live_video(const FakeLiveVideo& video) {
  std::lock_guard lock(mutex_);
  videos_.push_back(video);
}

void FakeGraph::set_live_video_ingest(const std::string& id, long video_bitrate) {
  std::lock_guard lock(mutex_);
  for (auto& video : videos_) {
    if (video.id == id)
      video.video_bitrate = video_bitrate;
  }
}

void FakeGraph::set_live_video_status(const std::string& id, const std::string& status) {
  std::lock_guard lock(mutex_);
  for (auto& video : videos_) {
    if (video.id == id)
      video.status = status;
  }
}

std::optional<FakeLiveVideo> FakeGraph::live_video(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& video : videos_) {
    if (video.id == id)
      return video;
  }
  return std::nullopt;
}

std::vector<FakeLiveVideo> FakeGraph::live_videos() const {
  std::lock_guard lock(mutex_);
  return videos_;
}

std::map<std::string, std::string> FakeGraph::last_dialog_request() const {
  std::lock_guard lock(mutex_);
  return last_dialog_;
}

std::vector<GraphRequest> FakeGraph::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<GraphRequest> FakeGraph::requests_to(const std::string& path_prefix) const {
  std::vector<GraphRequest> out;
  for (auto& r : requests()) {
    if (r.path.rfind(path_prefix, 0) == 0)
      out.push_back(r);
  }
  return out;
}

// ---- Login dialog and token endpoint ---------------------------------------

void FakeGraph::dialog(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  last_dialog_.clear();
  for (const auto& [name, value] : req.params)
    last_dialog_.emplace(name, value);
  const std::string app_id = param(req, "client_id");
  const std::string redirect_uri = param(req, "redirect_uri");
  if (apps_.count(app_id) == 0 || redirect_uri.empty()) {
    res.status = 400;
    res.set_content("<p>Invalid App ID</p>", "text/html");
    return;
  }
  const std::string separator = redirect_uri.find('?') == std::string::npos ? "?" : "&";
  std::string location = redirect_uri + separator;
  if (login_denied_) {
    location +=
        "error=access_denied&error_code=200&error_description=Permissions+error"
        "&error_reason=user_denied";
  } else {
    const std::string code = mint("AQCode");
    codes_[code] = {app_id, redirect_uri};
    location += "code=" + code;
  }
  location += "&state=" + graph_encode(param(req, "state")) + "#_=_";
  res.status = 302;
  res.set_header("Location", location);
}

void FakeGraph::access_token(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const std::string app_id = param(req, "client_id");
  const auto app = apps_.find(app_id);
  if (app == apps_.end() || app->second != param(req, "client_secret")) {
    graph_error(res, 400, "Error validating client secret.", "OAuthException", 1);
    return;
  }
  if (param(req, "grant_type") == "fb_exchange_token") {
    const auto token = tokens_.find(param(req, "fb_exchange_token"));
    if (long_lived_fails_ || token == tokens_.end()) {
      graph_error(res, 400, "Invalid OAuth access token - Cannot parse access token",
                  "OAuthException", 190);
      return;
    }
    const std::string long_token = mint("EAAUserLong");
    tokens_[long_token] = {"user", token->second.subject_id, app_id, true};
    graph_ok(res,
             {{"access_token", long_token}, {"token_type", "bearer"}, {"expires_in", 5183944}});
    return;
  }
  const auto code = codes_.find(param(req, "code"));
  if (code == codes_.end() || code->second.app_id != app_id ||
      code->second.redirect_uri != param(req, "redirect_uri")) {
    graph_error(res, 400,
                "Error validating verification code. Please make sure your redirect_uri is "
                "identical to the one you used in the OAuth dialog request",
                "OAuthException", 100);
    return;
  }
  codes_.erase(code);
  const std::string token = mint("EAAUser");
  tokens_[token] = {"user", user_id_, app_id, false};
  graph_ok(res, {{"access_token", token}, {"token_type", "bearer"}, {"expires_in", 5183}});
}

// ---- Graph nodes -----------------------------------------------------------

std::optional<FakeGraph::Token> FakeGraph::authorise(const httplib::Request& req,
                                                     httplib::Response& res) {
  const std::string value = param(req, "access_token");
  if (value.empty()) {
    graph_error(res, 400,
                "An active access token must be used to query information about the current "
                "user.",
                "OAuthException", 2500);
    return std::nullopt;
  }
  const auto found = tokens_.find(value);
  if (found == tokens_.end()) {
    graph_error(res, 400, "Invalid OAuth access token - Cannot parse access token",
                "OAuthException", 190);
    return std::nullopt;
  }
  return found->second;
}

GraphJson FakeGraph::accounts(const httplib::Request& req, const Token& token) {
  const int asked = req.has_param("limit") ? std::max(1, std::stoi(param(req, "limit"))) : 25;
  const int limit = std::min(asked, accounts_page_cap_);
  const size_t after = req.has_param("after") ? std::stoul(param(req, "after")) : 0;
  const std::set<std::string> fields = requested_fields(req);
  GraphJson data = GraphJson::array();
  size_t index = after;
  for (; index < managed_.size() && data.size() < static_cast<size_t>(limit); ++index) {
    const auto page = pages_.find(managed_[index]);
    if (page == pages_.end())
      continue;
    GraphJson item = {{"id", page->second.id}};
    if (fields.count("name"))
      item["name"] = page->second.name;
    if (fields.count("access_token") && page->second.token_in_listing)
      item["access_token"] = page_token_locked(page->second.id, token.app_id);
    data.push_back(item);
  }
  GraphJson body = {{"data", data}};
  if (index < managed_.size()) {
    const std::string base = paging_next_base_.empty() ? base_url() : paging_next_base_;
    body["paging"] = {
        {"cursors", {{"before", std::to_string(after)}, {"after", std::to_string(index)}}},
        {"next", base + kVersionRoot +
                     "/me/accounts?access_token=" + graph_encode(param(req, "access_token")) +
                     "&fields=" + graph_encode(param(req, "fields")) +
                     "&limit=" + std::to_string(limit) + "&after=" + std::to_string(index)}};
  }
  return body;
}

void FakeGraph::graph_get(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const auto token = authorise(req, res);
  if (!token)
    return;
  const std::string node = req.path.substr(std::string(kVersionRoot).size() + 1);
  const bool user = token->kind == "user";
  auto manages = [&](const std::string& page_id) {
    return std::find(managed_.begin(), managed_.end(), page_id) != managed_.end();
  };
  const auto refused = [&](GraphEndpoint endpoint, const std::string& node_type) {
    const auto refusal = check_graph_request(req, endpoint, node_type);
    if (refusal)
      graph_refuse(res, *refusal);
    return refusal.has_value();
  };
  if (node == "me") {
    if (refused(GraphEndpoint::me_read, user ? "User" : "Page"))
      return;
    GraphJson body;
    if (user) {
      body = {{"id", user_id_}, {"name", user_name_}};
    } else {
      const auto page = pages_.find(token->subject_id);
      body = {{"id", token->subject_id}, {"name", page == pages_.end() ? "" : page->second.name}};
    }
    if (param(req, "metadata") == "1" && !hide_node_type_)
      body["metadata"] = {{"type", user ? "user" : "page"}};
    graph_ok(res, body);
    return;
  }
  if (node == "me/accounts" || node == "me/permissions") {
    if (!user) {
      graph_error(
          res, 400,
          "(#100) Tried accessing nonexisting field (" + node.substr(3) + ") on node type (Page)",
          "OAuthException", 100);
      return;
    }
    if (refused(node == "me/accounts" ? GraphEndpoint::me_accounts : GraphEndpoint::me_permissions,
                node == "me/accounts" ? "Page" : "Permission"))
      return;
    if (node == "me/accounts") {
      graph_ok(res, accounts(req, *token));
      return;
    }
    GraphJson data = GraphJson::array();
    for (const char* permission : kAllPermissions) {
      data.push_back({{"permission", permission},
                      {"status", granted_.count(permission) ? "granted" : "declined"}});
    }
    graph_ok(res, {{"data", data}});
    return;
  }
  const size_t slash = node.find('/');
  const std::string id = node.substr(0, slash);
  const std::string edge = slash == std::string::npos ? "" : node.substr(slash + 1);
  const auto page = pages_.find(id);
  const bool allowed = page != pages_.end() && (user ? manages(id) : token->subject_id == id);
  if (edge == "live_videos" && allowed) {
    if (refused(GraphEndpoint::page_live_videos_read, "LiveVideo"))
      return;
    // No broadcast_status: every video, newest first, whatever its status.
    std::set<std::string> statuses;
    if (req.has_param("broadcast_status")) {
      const auto asked = GraphJson::parse(param(req, "broadcast_status"), nullptr, false);
      if (asked.is_array()) {
        for (const auto& value : asked)
          statuses.insert(value.is_string() ? value.get<std::string>() : value.dump());
      } else {
        const std::string text = param(req, "broadcast_status");
        for (size_t start = 0; start <= text.size();) {
          const size_t end = std::min(text.find(',', start), text.size());
          statuses.insert(text.substr(start, end - start));
          start = end + 1;
        }
      }
    }
    const int limit = req.has_param("limit") ? std::stoi(param(req, "limit")) : 25;
    const std::set<std::string> fields = requested_fields(req);
    GraphJson data = GraphJson::array();
    for (auto it = videos_.rbegin(); it != videos_.rend(); ++it) {
      if (it->page_id != id || (!statuses.empty() && !statuses.count(it->status)))
        continue;
      if (data.size() >= static_cast<size_t>(limit))
        break;
      GraphJson item = {{"id", it->id}};
      if (fields.count("title"))
        item["title"] = it->title;
      if (fields.count("status"))
        item["status"] = it->status;
      data.push_back(item);
    }
    graph_ok(res, {{"data", data}});
    return;
  }
  if (edge.empty() && page == pages_.end()) {
    for (const auto& video : videos_) {
      if (video.id != id)
        continue;
      if (refused(GraphEndpoint::live_video_read, "LiveVideo"))
        return;
      if (token->kind != "page" || token->subject_id != video.page_id) {
        graph_error(res, 400, "(#200) Permissions error", "OAuthException", 200);
        return;
      }
      GraphJson body = {{"id", video.id}};
      bool ingest = false;
      for (const std::string& field : requested_fields(req)) {
        if (field == "status")
          body["status"] = video.status;
        if (field == "title")
          body["title"] = video.title;
        ingest = ingest || field.rfind("ingest_streams", 0) == 0;
      }
      if (ingest) {
        GraphJson stream = {{"id", video.id + "-ingest"}, {"is_master", true}};
        if (video.video_bitrate >= 0) {
          stream["stream_health"] = {{"video_bitrate", video.video_bitrate},
                                     {"video_framerate", 30},
                                     {"audio_bitrate", 128000}};
        }
        body["ingest_streams"] = {{"data", GraphJson::array({stream})}};
      }
      graph_ok(res, body);
      return;
    }
  }
  if (edge.empty() && page != pages_.end()) {
    if (refused(GraphEndpoint::page_read, "Page"))
      return;
    const std::set<std::string> fields = requested_fields(req);
    GraphJson body = {{"id", id}};
    if (fields.count("name"))
      body["name"] = page->second.name;
    if (fields.count("followers_count") && page->second.followers_count)
      body["followers_count"] = *page->second.followers_count;
    if (fields.count("fan_count") && page->second.fan_count)
      body["fan_count"] = *page->second.fan_count;
    if (fields.count("access_token") && user && manages(id) && page->second.token_on_node)
      body["access_token"] = page_token_locked(id, token->app_id);
    graph_ok(res, body);
    return;
  }
  graph_error(res, 400,
              "Unsupported get request. Object with ID '" + id +
                  "' does not exist, cannot be loaded due to missing permissions, or does not "
                  "support this operation.",
              "GraphMethodException", 100);
}

void FakeGraph::graph_post(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const auto token = authorise(req, res);
  if (!token)
    return;
  const std::string node = req.path.substr(std::string(kVersionRoot).size() + 1);
  const size_t slash = node.find('/');
  const std::string id = node.substr(0, slash);
  const std::string edge = slash == std::string::npos ? "" : node.substr(slash + 1);
  const auto refused = [&](GraphEndpoint endpoint) {
    const auto refusal = check_graph_request(req, endpoint, "LiveVideo");
    if (refusal)
      graph_refuse(res, *refusal);
    return refusal.has_value();
  };
  if (edge == "live_videos" && pages_.count(id)) {
    if (refused(GraphEndpoint::page_live_videos_create))
      return;
    if (token->kind != "page" || token->subject_id != id) {
      graph_error(res, 400, "(#200) Requires a Page access token for this Page", "OAuthException",
                  200);
      return;
    }
    FakeLiveVideo video;
    video.id = std::to_string(900000 + (++serial_));
    video.page_id = id;
    video.app_id = token->app_id;
    video.status = param(req, "status") == "LIVE_NOW" ? "LIVE" : "UNPUBLISHED";
    video.title = param(req, "title");
    video.description = param(req, "description");
    video.stream_key = "FB-" + video.id + "-0-AbSecretKey" + std::to_string(serial_ * 31);
    videos_.push_back(video);
    graph_ok(res, {{"id", video.id},
                   {"stream_url", "rtmp://live-api-s.facebook.com:80/rtmp/" + video.stream_key},
                   {"secure_stream_url",
                    "rtmps://live-api-s.facebook.com:443/rtmp/" + video.stream_key}});
    return;
  }
  if (edge.empty()) {
    for (auto& video : videos_) {
      if (video.id != id)
        continue;
      if (refused(GraphEndpoint::live_video_update))
        return;
      if (token->kind != "page" || token->subject_id != video.page_id ||
          video.app_id != token->app_id) {
        graph_error(res, 400, "(#200) Permissions error", "OAuthException", 200);
        return;
      }
      if (req.has_param("title"))
        video.title = param(req, "title");
      if (req.has_param("description"))
        video.description = param(req, "description");
      graph_ok(res, {{"success", true}});
      return;
    }
  }
  graph_error(res, 400,
              "Unsupported post request. Object with ID '" + id +
                  "' does not exist, cannot be loaded due to missing permissions, or does not "
                  "support this operation.",
              "GraphMethodException", 100);
}

}  // namespace beaconry::fakes
