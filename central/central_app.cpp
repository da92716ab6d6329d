#include "central_app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "central_crypto.h"
#include "foundation/json_parse.h"
#include "foundation/text_utils.h"
#include "http_parts.h"
#include "net/http_client.h"
#include "net/url.h"

namespace beaconry::central {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMachineIdMax = 128;
constexpr std::size_t kShortTextMax = 200;
constexpr auto kSessionLife = std::chrono::hours(12);
constexpr auto kLoginWindow = std::chrono::minutes(5);
constexpr int kLoginFailures = 5;
constexpr auto kCommandLife = std::chrono::hours(24);
const char* kCookieName = "orvane_admin";

const std::set<std::string>& remote_commands() {
  static const std::set<std::string> names = {
      "getState",          "setTitle",      "setDescription", "setSpeaker",
      "setLicenseNumbers", "setClientName", "selectProfile",  "setDestination",
      "setThumbnail",      "pushTitles",    "pushThumbnail"};
  return names;
}

HttpOut json_out(int status, const Json& body) {
  HttpOut out;
  out.status = status;
  out.body = body.dump();
  return out;
}

HttpOut refusal(int status, const std::string& error) {
  return json_out(status, Json{{"ok", false}, {"error", error}});
}

std::string text_of(const Json& object, const char* key) {
  if (!object.is_object())
    return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Text from a station, cut to a bound and made valid UTF-8.
std::string bounded(const std::string& text, std::size_t max_bytes = kShortTextMax) {
  return to_valid_utf8(utf8_cut(text, max_bytes));
}

std::optional<Json> parse_object(const std::string& body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object())
    return std::nullopt;
  return parsed;
}

bool plain_version(const std::string& version) {
  if (version.empty() || version.size() > 40)
    return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '+' || c == '~';
  });
}

std::string content_type_for(const std::filesystem::path& path) {
  const std::string ext = to_lower_ascii(path.extension().string());
  if (ext == ".html")
    return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs")
    return "text/javascript; charset=utf-8";
  if (ext == ".css")
    return "text/css; charset=utf-8";
  if (ext == ".json")
    return "application/json";
  if (ext == ".svg")
    return "image/svg+xml";
  if (ext == ".png")
    return "image/png";
  if (ext == ".ico")
    return "image/x-icon";
  if (ext == ".woff2")
    return "font/woff2";
  return "application/octet-stream";
}

std::string event_text(const std::string& event, const Json& data) {
  return "event: " + event + "\ndata: " + data.dump() + "\n\n";
}

}  // namespace

std::string utc_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss hms{now - day};
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                long(hms.minutes().count()), static_cast<long long>(hms.seconds().count()));
  return text;
}

std::string load_facebook_secret(const std::filesystem::path& file, std::string& error) {
  error.clear();
  if (file.empty()) {
    const char* value = std::getenv("ORVANE_CENTRAL_FACEBOOK_SECRET");
    return value == nullptr ? std::string() : trim(value);
  }
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::is_regular_file(status)) {
    error = "The Facebook app secret file cannot be read: " + file.string();
    return {};
  }
  using std::filesystem::perms;
  const perms others = perms::group_all | perms::others_all;
  if ((status.permissions() & others) != perms::none) {
    error = "The Facebook app secret file is readable by others; make it 0600: " + file.string();
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  secret = trim(secret.substr(0, 4096));
  if (secret.empty())
    error = "The Facebook app secret file is empty: " + file.string();
  return secret;
}

CentralApp::CentralApp(CentralConfig config, std::unique_ptr<CentralStore> store)
    : config_(std::move(config)), store_(std::move(store)) {
  std::filesystem::create_directories(config_.data_dir / "releases");
  std::filesystem::create_directories(upload_folder());
}

std::filesystem::path CentralApp::upload_folder() const {
  return config_.data_dir / "uploads";
}

bool CentralApp::is_upload(const std::string& method, const std::string& path) const {
  return method == "POST" && path == "/admin/api/releases";
}

std::uint64_t CentralApp::body_limit(const std::string& method, const std::string& path) const {
  if (is_upload(method, path))
    return config_.limits.upload_bytes;
  if (path == "/api/live/bug")
    return config_.limits.report_bytes;
  return config_.limits.body_bytes;
}

HttpOut CentralApp::handle(const HttpIn& in) {
  try {
    if (in.path.rfind("/admin/api/", 0) == 0)
      return admin_route(in);
    if (in.path == "/admin" || in.path.rfind("/admin/", 0) == 0)
      return admin_static(in);
    return station_route(in);
  } catch (const std::exception& e) {
    return refusal(500, "The server could not do that.");
  }
}

// --- stations ------------------------------------------------------------

std::optional<TokenRecord> CentralApp::check_station(const Json& body, std::string& error,
                                                     int& status) {
  const std::string machine_id = text_of(body, "machineId");
  const std::string token = text_of(body, "token");
  status = 400;
  if (machine_id.empty() || machine_id.size() > kMachineIdMax) {
    error = "machineId is required.";
    return std::nullopt;
  }
  status = 401;
  error = "This installation is not registered.";
  if (token.empty() || token.size() > 512)
    return std::nullopt;
  auto record = store_->token_by_hash(sha256_hex(token));
  if (!record || record->revoked)
    return std::nullopt;
  if (!record->machine_id.empty() && record->machine_id != machine_id)
    return std::nullopt;
  return record;
}

void CentralApp::record_station(const std::string& machine_id, std::int64_t token_id,
                                const Json* hello) {
  StationRecord record = store_->station(machine_id).value_or(StationRecord{});
  if (record.machine_id.empty()) {
    record.machine_id = machine_id;
    record.first_seen = utc_now();
  }
  record.token_id = token_id;
  if (hello != nullptr) {
    record.owner = bounded(text_of(*hello, "client"));
    record.hostname = bounded(text_of(*hello, "hostname"));
    record.app_version = bounded(text_of(*hello, "appVersion"), 40);
    record.last_heartbeat = utc_now();
  }
  store_->put_station(record);
}

HttpOut CentralApp::station_route(const HttpIn& in) {
  if (in.path.rfind("/updates/live/", 0) == 0) {
    if (in.method != "GET" && in.method != "HEAD")
      return refusal(405, "Method not allowed.");
    return update_feed(in);
  }
  if (in.method != "POST")
    return refusal(404, "Not found.");
  if (in.path == "/api/live/bug")
    return bug_report(in);
  if (in.path == "/api/live/facebook/identity")
    return relay_identity(in);
  if (in.path == "/api/live/facebook/exchange")
    return relay_exchange(in);
  return refusal(404, "Not found.");
}

HttpOut CentralApp::bug_report(const HttpIn& in) {
  auto body = parse_object(in.body);
  if (!body)
    return refusal(400, "The report must be a JSON object.");
  std::string error;
  int status = 0;
  const auto token = check_station(*body, error, status);
  if (!token)
    return refusal(status, error);
  const std::string machine_id = text_of(*body, "machineId");
  {
    // A station's token must not let it fill the disk.
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (report_times_.size() > 10000)
      report_times_.clear();
    auto& times = report_times_[machine_id];
    std::erase_if(times, [&](const auto& t) { return now - t > std::chrono::hours(1); });
    if (static_cast<int>(times.size()) >= config_.limits.reports_per_hour)
      return refusal(429, "Too many problem reports from this station; try again later.");
    times.push_back(now);
  }
  body->erase("token");
  record_station(machine_id, token->id, nullptr);
  const std::string received_at = utc_now();
  const std::int64_t id = store_->add_report(machine_id, body->dump(), received_at);
  broadcast("report", Json{{"id", id}, {"machineId", machine_id}, {"receivedAt", received_at}});
  return json_out(201, Json{{"ok", true}, {"id", id}});
}

HttpOut CentralApp::update_feed(const HttpIn& in) {
  const std::string name = in.path.substr(std::string("/updates/live/").size());
  const auto release = store_->published_release();
  if (name == "orvane-live-latest.json") {
    if (!release)
      return refusal(404, "No release is published.");
    return json_out(200, Json{{"version", release->version},
                              {"file", release->file},
                              {"sha256", release->sha256},
                              {"size", release->size},
                              {"signature", release->signature},
                              {"releaseDate", release->uploaded_at}});
  }
  if (!plain_file_name(name))
    return refusal(404, "Not found.");
  std::optional<ReleaseRecord> match;
  for (const auto& r : store_->releases())
    if (r.file == name)
      match = r;
  if (!match)
    return refusal(404, "Not found.");
  const auto path = config_.data_dir / "releases" / name;
  std::error_code ec;
  const std::uint64_t total = std::filesystem::file_size(path, ec);
  if (ec)
    return refusal(404, "Not found.");
  HttpOut out;
  out.content_type = "application/octet-stream";
  out.headers.emplace_back("Accept-Ranges", "bytes");
  FileOut file{path, 0, total, total};
  if (!in.range.empty()) {
    std::uint64_t first = 0, last = 0;
    if (!parse_range(in.range, total, first, last)) {
      out.status = 416;
      out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
      return out;
    }
    out.status = 206;
    file.offset = first;
    file.length = last - first + 1;
    out.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                  std::to_string(last) + "/" +
                                                  std::to_string(total));
  }
  out.file = file;
  return out;
}

std::optional<HttpOut> CentralApp::relay_station(const HttpIn& in, Json& body) {
  auto parsed = parse_object(in.body);
  if (!parsed)
    return refusal(400, "machineId is required.");
  std::string error;
  int status = 0;
  const auto token = check_station(*parsed, error, status);
  if (!token)
    return refusal(status, error);
  record_station(text_of(*parsed, "machineId"), token->id, nullptr);
  body = std::move(*parsed);
  return std::nullopt;
}

HttpOut CentralApp::relay_identity(const HttpIn& in) {
  Json body;
  if (auto refused = relay_station(in, body))
    return std::move(*refused);
  if (config_.facebook_app_id.empty() || config_.facebook_app_secret.empty())
    return json_out(200, Json{{"ok", true}, {"available", false}});
  return json_out(200, Json{{"ok", true},
                            {"available", true},
                            {"appId", config_.facebook_app_id},
                            {"configId", config_.facebook_config_id}});
}

HttpOut CentralApp::relay_exchange(const HttpIn& in) {
  Json body;
  if (auto refused = relay_station(in, body))
    return std::move(*refused);
  if (config_.facebook_app_id.empty() || config_.facebook_app_secret.empty())
    return json_out(200, Json{{"ok", false}, {"error", "No Facebook app is configured."}});
  const std::string code = text_of(body, "code");
  const std::string redirect_uri = text_of(body, "redirectUri");
  if (code.empty() || redirect_uri.empty() || code.size() > 4096 || redirect_uri.size() > 2048)
    return refusal(400, "code and redirectUri are required.");
  std::string graph = config_.graph_url;
  while (!graph.empty() && graph.back() == '/')
    graph.pop_back();
  const std::string url = graph + "/v25.0/oauth/access_token?" +
                          form_query({{"client_id", config_.facebook_app_id},
                                      {"client_secret", config_.facebook_app_secret},
                                      {"redirect_uri", redirect_uri},
                                      {"code", code}});
  HttpOut out;
  out.deferred = [url] {
    HttpRequest request;
    request.url = url;
    request.connect_timeout = std::chrono::seconds(5);
    request.deadline = std::chrono::seconds(10);
    request.max_body_bytes = 64 * 1024;
    const HttpResponse answer = HttpClient().send(request);
    if (!answer.answered())
      return refusal(502, "Facebook could not be reached.");
    const auto reply = parse_json(answer.body);
    if (answer.status != 200 || !reply || !reply->is_object() || !reply->contains("access_token") ||
        !(*reply)["access_token"].is_string() ||
        (*reply)["access_token"].get<std::string>().empty()) {
      std::string refused = "Facebook refused the code.";
      if (reply && reply->is_object() && reply->contains("error") &&
          (*reply)["error"].is_object()) {
        const std::string message = text_of((*reply)["error"], "message");
        if (!message.empty())
          refused = bounded(message, 500);
      }
      return json_out(200, Json{{"ok", false}, {"error", refused}});
    }
    return json_out(200, Json{{"ok", true}, {"accessToken", (*reply)["access_token"]}});
  };
  return out;
}

// --- the remote-control channel ------------------------------------------

void CentralApp::on_station_text(const std::shared_ptr<StationLink>& link,
                                 const std::string& text) {
  try {
    station_frame(link, text);
  } catch (const std::exception&) {
    // A frame that breaks a rule of ours (or the store failing) ends only that frame.
  }
}

void CentralApp::station_frame(const std::shared_ptr<StationLink>& link, const std::string& text) {
  const auto frame = parse_object(text);
  if (!frame)
    return;
  const std::string type = text_of(*frame, "type");
  std::string machine_id;
  {
    std::lock_guard lock(mutex_);
    const auto known = link_station_.find(link.get());
    if (known != link_station_.end())
      machine_id = known->second;
  }
  if (type == "live-hello") {
    if (!machine_id.empty())
      return;  // one hello a connection
    std::string error;
    int status = 0;
    const auto token = check_station(*frame, error, status);
    if (!token) {
      link->close();
      return;
    }
    machine_id = text_of(*frame, "machineId");
    record_station(machine_id, token->id, &*frame);
    std::shared_ptr<StationLink> replaced;
    {
      std::lock_guard lock(mutex_);
      auto& live = live_[machine_id];
      if (live.link && live.link != link) {
        replaced = live.link;
        link_station_.erase(replaced.get());
      }
      live.link = link;
      live.token_id = token->id;
      live.last_heartbeat = utc_now();
      link_station_[link.get()] = machine_id;
    }
    if (replaced)
      replaced->close();
    if (auto record = store_->station(machine_id))
      broadcast("station", station_json(*record));
    return;
  }
  if (machine_id.empty())
    return;
  if (type == "live-heartbeat") {
    const std::string now = utc_now();
    {
      std::lock_guard lock(mutex_);
      live_[machine_id].last_heartbeat = now;
    }
    broadcast("heartbeat", Json{{"machineId", machine_id}, {"lastHeartbeat", now}});
    return;
  }
  if (type == "live-command-result")
    note_result(machine_id, *frame);
}

void CentralApp::note_result(const std::string& machine_id, const Json& frame) {
  const auto request_id = frame.find("requestId");
  if (request_id == frame.end() || !request_id->is_string())
    return;
  Json result = Json::object();
  for (const auto& [key, value] : frame.items())
    if (key != "type" && key != "requestId")
      result[key] = value;
  // Results are kept for admins: keep them bounded.
  if (result.dump().size() > config_.limits.result_bytes)
    result = Json{{"ok", false}, {"message", "The result was too large to keep."}};
  Json event;
  {
    std::lock_guard lock(mutex_);
    const auto command = commands_.find(request_id->get<std::string>());
    if (command == commands_.end())
      return;
    for (auto& target : command->second.targets) {
      if (target.machine_id != machine_id || target.state != "sent")
        continue;
      target.state = "done";
      target.result = result;
      event = Json{{"commandId", command->first},
                   {"machineId", machine_id},
                   {"state", "done"},
                   {"result", result}};
    }
  }
  if (event.is_null())
    return;
  // What the station reports about itself updates its record.
  std::string profile, title;
  const auto ok = result.find("ok");
  if (ok != result.end() && ok->is_boolean() && ok->get<bool>()) {
    const Json& state = result.contains("state") ? result["state"] : Json();
    profile = text_of(state, "active_profile");
    title = text_of(state, "resolved_title");
    if (profile.empty())
      profile = text_of(result, "active_profile");
    if (title.empty())
      title = text_of(result, "title");
  }
  if (!profile.empty() || !title.empty()) {
    if (auto record = store_->station(machine_id)) {
      const std::string new_profile = profile.empty() ? record->profile : bounded(profile);
      const std::string new_title = title.empty() ? record->title : bounded(title, 500);
      // A fan-out of getState mostly confirms what is known: write only changes.
      if (new_profile != record->profile || new_title != record->title) {
        record->profile = new_profile;
        record->title = new_title;
        store_->put_station(*record);
        broadcast("station", station_json(*record));
      }
    }
  }
  broadcast("result", event);
}

bool CentralApp::identified(const StationLink* link) const {
  std::lock_guard lock(mutex_);
  return link_station_.count(link) > 0;
}

void CentralApp::on_station_closed(const std::shared_ptr<StationLink>& link) {
  std::string machine_id;
  std::string last_heartbeat;
  std::vector<Json> lost;
  {
    std::lock_guard lock(mutex_);
    const auto known = link_station_.find(link.get());
    if (known == link_station_.end())
      return;
    machine_id = known->second;
    link_station_.erase(known);
    const auto live = live_.find(machine_id);
    if (live == live_.end() || live->second.link != link)
      return;  // replaced by a newer connection
    last_heartbeat = live->second.last_heartbeat;
    live_.erase(live);
    for (auto& [id, command] : commands_)
      for (auto& target : command.targets)
        if (target.machine_id == machine_id && target.state == "sent") {
          target.state = "lost";
          lost.push_back(Json{{"commandId", id},
                              {"machineId", machine_id},
                              {"state", "lost"},
                              {"result", nullptr}});
        }
  }
  // Heartbeats stay in memory while the station is online; its last one is kept.
  try {
    if (auto record = store_->station(machine_id)) {
      record->last_heartbeat = last_heartbeat;
      store_->put_station(*record);
      broadcast("station", station_json(*record));
    }
  } catch (const std::exception&) {
    // The station is offline all the same; only its last heartbeat is not saved.
  }
  for (const auto& event : lost)
    broadcast("result", event);
}

void CentralApp::on_events_opened(const std::shared_ptr<EventLink>& link) {
  std::lock_guard lock(mutex_);
  events_.insert(link);
}

void CentralApp::on_events_closed(const std::shared_ptr<EventLink>& link) {
  std::lock_guard lock(mutex_);
  events_.erase(link);
}

void CentralApp::broadcast(const std::string& event, const Json& data) {
  const std::string text = event_text(event, data);
  std::vector<std::shared_ptr<EventLink>> slow;
  {
    std::lock_guard lock(mutex_);
    for (const auto& link : events_)
      if (!link->send(text))
        slow.push_back(link);
    for (const auto& link : slow)
      events_.erase(link);
  }
  // An admin who does not read loses the stream rather than holding memory.
  for (const auto& link : slow)
    link->close();
}

std::size_t CentralApp::online_stations() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

void CentralApp::close_all() {
  std::vector<std::shared_ptr<StationLink>> stations;
  std::vector<std::shared_ptr<EventLink>> events;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, live] : live_)
      stations.push_back(live.link);
    events.assign(events_.begin(), events_.end());
  }
  for (const auto& link : stations)
    link->close();
  for (const auto& link : events)
    link->close();
}

void CentralApp::drop_links() {
  std::lock_guard lock(mutex_);
  live_.clear();
  link_station_.clear();
  events_.clear();
}

std::string CentralApp::create_token(const std::string& label, const std::string& machine_id,
                                     std::int64_t* id) {
  const std::string secret = "oct_" + random_hex(24);
  const std::int64_t new_id = store_->add_token(label, machine_id, sha256_hex(secret));
  if (id != nullptr)
    *id = new_id;
  return secret;
}

bool CentralApp::revoke_token(std::int64_t id) {
  if (!store_->revoke_token(id))
    return false;
  std::vector<std::shared_ptr<StationLink>> ended;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [machine, live] : live_)
      if (live.token_id == id)
        ended.push_back(live.link);
  }
  for (const auto& link : ended)
    link->close();
  return true;
}

void CentralApp::set_admin_password(const std::string& password) {
  store_->set_setting("admin_password", hash_password(password));
}

bool CentralApp::has_admin_password() {
  return store_->setting("admin_password").has_value();
}

Json CentralApp::station_json(const StationRecord& record) {
  bool online = false;
  std::string heartbeat = record.last_heartbeat;
  {
    std::lock_guard lock(mutex_);
    const auto live = live_.find(record.machine_id);
    if (live != live_.end()) {
      online = true;
      heartbeat = live->second.last_heartbeat;
    }
  }
  return Json{{"machineId", record.machine_id},
              {"online", online},
              {"owner", record.owner},
              {"hostname", record.hostname},
              {"appVersion", record.app_version},
              {"profile", record.profile},
              {"title", record.title},
              {"group", record.group},
              {"tokenId", record.token_id},
              {"lastHeartbeat", heartbeat},
              {"firstSeen", record.first_seen}};
}

// --- the admin API ---------------------------------------------------------

HttpOut CentralApp::login(const HttpIn& in) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    if (attempts_.size() > 10000)
      std::erase_if(attempts_, [&](const auto& entry) {
        return now - entry.second.window_start > kLoginWindow;
      });
    auto& attempts = attempts_[in.remote_address];
    if (now - attempts.window_start > kLoginWindow)
      attempts = Attempts{0, now};
    if (attempts.failures >= kLoginFailures) {
      const auto wait = std::chrono::duration_cast<std::chrono::seconds>(attempts.window_start +
                                                                         kLoginWindow - now);
      HttpOut out = refusal(429, "Too many sign-in attempts; try again later.");
      out.headers.emplace_back("Retry-After", std::to_string(std::max<long>(1, wait.count())));
      return out;
    }
  }
  const auto body = parse_object(in.body);
  const std::string password = body ? text_of(*body, "password") : std::string();
  const auto stored = store_->setting("admin_password");
  if (password.empty() || password.size() > 1024 || !stored || !check_password(password, *stored)) {
    std::lock_guard lock(mutex_);
    ++attempts_[in.remote_address].failures;
    return refusal(401, "Wrong password.");
  }
  const std::string id = random_hex(32);
  const std::string csrf = random_hex(32);
  {
    std::lock_guard lock(mutex_);
    attempts_.erase(in.remote_address);
    for (auto it = sessions_.begin(); it != sessions_.end();)
      it = it->second.expires < now ? sessions_.erase(it) : std::next(it);
    if (sessions_.size() >= config_.limits.admin_sessions)
      sessions_.erase(std::min_element(
          sessions_.begin(), sessions_.end(),
          [](const auto& a, const auto& b) { return a.second.expires < b.second.expires; }));
    sessions_[id] = AdminSession{csrf, now + kSessionLife};
  }
  HttpOut out = json_out(200, Json{{"ok", true}, {"csrfToken", csrf}});
  std::string cookie =
      std::string(kCookieName) + "=" + id + "; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict";
  if (!config_.tls_cert.empty())
    cookie += "; Secure";
  out.headers.emplace_back("Set-Cookie", cookie);
  return out;
}

HttpOut CentralApp::admin_route(const HttpIn& in) {
  const std::string rest = in.path.substr(std::string("/admin/api/").size());
  if (rest == "login") {
    if (in.method != "POST")
      return refusal(405, "Method not allowed.");
    return login(in);
  }
  const std::string session_id = cookie_value(in.cookie, kCookieName);
  std::string csrf;
  {
    std::lock_guard lock(mutex_);
    const auto session = sessions_.find(session_id);
    if (session_id.empty() || session == sessions_.end() || session->second.expires < Clock::now())
      return refusal(401, "Sign in first.");
    csrf = session->second.csrf;
  }
  if (in.method != "GET" && !same_secret(in.csrf, csrf))
    return refusal(403, "Missing or wrong CSRF token.");
  if (rest == "session")
    return json_out(200, Json{{"ok", true}, {"csrfToken", csrf}});
  if (rest == "logout") {
    std::lock_guard lock(mutex_);
    sessions_.erase(session_id);
    HttpOut out = json_out(200, Json{{"ok", true}});
    out.headers.emplace_back(
        "Set-Cookie", std::string(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    return out;
  }
  if (rest == "events") {
    HttpOut out;
    out.events = true;
    return out;
  }
  auto section = [&](const std::string& name, std::string& tail) {
    if (rest == name) {
      tail.clear();
      return true;
    }
    if (rest.rfind(name + "/", 0) == 0) {
      tail = rest.substr(name.size() + 1);
      return true;
    }
    return false;
  };
  std::string tail;
  if (section("stations", tail))
    return admin_stations(in, tail);
  if (section("commands", tail))
    return admin_commands(in, tail);
  if (section("reports", tail))
    return admin_reports(in, tail);
  if (section("releases", tail))
    return admin_releases(in, tail);
  if (section("tokens", tail))
    return admin_tokens(in, tail);
  return refusal(404, "Not found.");
}

HttpOut CentralApp::admin_stations(const HttpIn& in, const std::string& rest) {
  if (rest.empty()) {
    if (in.method != "GET")
      return refusal(405, "Method not allowed.");
    Json list = Json::array();
    for (const auto& record : store_->stations())
      list.push_back(station_json(record));
    return json_out(200, Json{{"ok", true}, {"stations", list}});
  }
  auto record = store_->station(rest);
  if (!record)
    return refusal(404, "No such station.");
  if (in.method == "POST") {
    const auto body = parse_object(in.body);
    if (!body || !body->contains("group") || !(*body)["group"].is_string())
      return refusal(400, "group is required.");
    record->group = bounded(trim((*body)["group"].get<std::string>()));
    store_->put_station(*record);
    broadcast("station", station_json(*record));
  } else if (in.method != "GET") {
    return refusal(405, "Method not allowed.");
  }
  return json_out(200, Json{{"ok", true}, {"station", station_json(*record)}});
}

Json CentralApp::command_json(const Command& command) const {
  Json targets = Json::array();
  for (const auto& target : command.targets)
    targets.push_back(
        Json{{"machineId", target.machine_id}, {"state", target.state}, {"result", target.result}});
  return Json{{"commandId", command.id},
              {"command", command.name},
              {"args", command.args},
              {"createdAt", command.created_at},
              {"targets", targets}};
}

HttpOut CentralApp::admin_commands(const HttpIn& in, const std::string& rest) {
  if (!rest.empty()) {
    if (in.method != "GET")
      return refusal(405, "Method not allowed.");
    std::lock_guard lock(mutex_);
    const auto command = commands_.find(rest);
    if (command == commands_.end())
      return refusal(404, "No such command.");
    return json_out(200, Json{{"ok", true}, {"command", command_json(command->second)}});
  }
  if (in.method != "POST")
    return refusal(405, "Method not allowed.");
  const auto body = parse_object(in.body);
  if (!body)
    return refusal(400, "The body must be a JSON object.");
  const std::string name = text_of(*body, "command");
  if (remote_commands().count(name) == 0)
    return refusal(400, "Unknown command: " + bounded(name, 60));
  const Json args = body->contains("args") ? (*body)["args"] : Json();
  if (!args.is_null() && !args.is_object())
    return refusal(400, "args must be an object.");
  std::vector<std::string> machines;
  if (body->contains("stations")) {
    const Json& list = (*body)["stations"];
    if (!list.is_array())
      return refusal(400, "stations must be a list of machine IDs.");
    for (const auto& item : list)
      if (item.is_string())
        machines.push_back(item.get<std::string>());
  }
  const std::string group = text_of(*body, "group");
  if (!group.empty())
    for (const auto& record : store_->stations())
      if (record.group == group)
        machines.push_back(record.machine_id);
  std::sort(machines.begin(), machines.end());
  machines.erase(std::unique(machines.begin(), machines.end()), machines.end());
  if (machines.empty())
    return refusal(400, "Choose at least one station or a group.");

  Command command;
  command.name = name;
  command.args = args;
  command.created_at = utc_now();
  command.created = Clock::now();
  std::vector<std::pair<std::shared_ptr<StationLink>, std::size_t>> sends;
  {
    std::lock_guard lock(mutex_);
    for (auto it = commands_.begin(); it != commands_.end();)
      it = (command.created - it->second.created > kCommandLife ||
            commands_.size() >= config_.limits.commands_kept)
               ? commands_.erase(it)
               : std::next(it);
    command.id = "c-" + std::to_string(next_command_++);
    for (const auto& machine : machines) {
      const auto live = live_.find(machine);
      command.targets.push_back(Target{machine, live == live_.end() ? "offline" : "sent", nullptr});
      if (live != live_.end())
        sends.emplace_back(live->second.link, command.targets.size() - 1);
    }
    Json frame{{"type", "command"}, {"requestId", command.id}, {"command", name}};
    if (!args.is_null())
      frame["args"] = args;
    const std::string text = frame.dump();
    for (const auto& [link, index] : sends)
      if (!link->send(text))
        command.targets[index].state = "queue-full";
    commands_[command.id] = command;
  }
  Json targets = Json::array();
  for (const auto& target : command.targets)
    targets.push_back(Json{{"machineId", target.machine_id}, {"state", target.state}});
  return json_out(200, Json{{"ok", true}, {"commandId", command.id}, {"targets", targets}});
}

HttpOut CentralApp::admin_reports(const HttpIn& in, const std::string& rest) {
  if (rest.empty()) {
    if (in.method != "GET")
      return refusal(405, "Method not allowed.");
    Json list = Json::array();
    for (const auto& report : store_->reports()) {
      const Json body = parse_json(report.body).value_or(Json::object());
      const Json context = body.contains("context") ? body["context"] : Json::object();
      list.push_back(
          Json{{"id", report.id},
               {"receivedAt", report.received_at},
               {"machineId", report.machine_id},
               {"owner", text_of(context, "client")},
               {"appVersion", text_of(context, "appVersion")},
               {"description", std::string(utf8_prefix(text_of(body, "description"), 200))},
               {"done", report.done}});
    }
    return json_out(200, Json{{"ok", true}, {"reports", list}});
  }
  std::int64_t id = 0;
  try {
    std::size_t used = 0;
    id = std::stoll(rest, &used);
    if (used != rest.size())
      return refusal(404, "No such report.");
  } catch (const std::exception&) {
    return refusal(404, "No such report.");
  }
  if (in.method == "POST") {
    const auto body = parse_object(in.body);
    if (!body || !body->contains("done") || !(*body)["done"].is_boolean())
      return refusal(400, "done must be true or false.");
    if (!store_->set_report_done(id, (*body)["done"].get<bool>()))
      return refusal(404, "No such report.");
    return json_out(200, Json{{"ok", true}});
  }
  if (in.method != "GET")
    return refusal(405, "Method not allowed.");
  const auto report = store_->report(id);
  if (!report)
    return refusal(404, "No such report.");
  return json_out(200, Json{{"ok", true},
                            {"report", Json{{"id", report->id},
                                            {"receivedAt", report->received_at},
                                            {"machineId", report->machine_id},
                                            {"done", report->done},
                                            {"body", parse_json(report->body).value_or(Json())}}}});
}

HttpOut CentralApp::admin_releases(const HttpIn& in, const std::string& rest) {
  auto release_json = [this](const ReleaseRecord& r, const std::vector<StationRecord>& stations) {
    Json updated = Json::array();
    for (const auto& s : stations)
      if (s.app_version == r.version)
        updated.push_back(s.machine_id);
    return Json{{"version", r.version},     {"file", r.file},
                {"sha256", r.sha256},       {"size", r.size},
                {"signature", r.signature}, {"uploadedAt", r.uploaded_at},
                {"published", r.published}, {"stations", updated}};
  };
  if (rest.empty() && in.method == "GET") {
    const auto stations = store_->stations();
    Json list = Json::array();
    for (const auto& r : store_->releases())
      list.push_back(release_json(r, stations));
    return json_out(200, Json{{"ok", true}, {"releases", list}});
  }
  if (rest.empty() && in.method == "POST") {
    std::error_code ec;
    // The upload's temporary file goes whatever the answer.
    struct Remove {
      std::filesystem::path path;
      ~Remove() {
        std::error_code ignored;
        if (!path.empty())
          std::filesystem::remove(path, ignored);
      }
    } remove{in.body_file};
    const std::string version = query_value(in.query, "version");
    const std::string file = query_value(in.query, "file");
    const std::string signature = trim(in.signature);
    if (!plain_version(version))
      return refusal(400, "version must be a plain version such as 0.2.91.");
    if (!plain_file_name(file) || file == "orvane-live-latest.json")
      return refusal(400, "file must be a plain file name.");
    if (signature.empty() || base64_decode(signature).size() != 64)
      return refusal(400, "The release needs its Ed25519 signature (X-Release-Signature).");
    const std::uint64_t size = std::filesystem::file_size(in.body_file, ec);
    if (ec || size == 0)
      return refusal(400, "The upload is empty.");
    const std::string digest = sha256_file(in.body_file);
    if (digest.empty())
      return refusal(500, "The upload could not be read.");
    if (!config_.release_keys.empty()) {
      const std::string statement = release_statement(version, file, digest);
      const bool verified = std::any_of(
          config_.release_keys.begin(), config_.release_keys.end(),
          [&](const std::string& key) { return verify_ed25519(key, statement, signature); });
      if (!verified)
        return refusal(400, "The signature does not match this package, version and file name.");
    }
    for (const auto& r : store_->releases())
      if (r.file == file && r.version != version)
        return refusal(400, "Another release already uses that file name.");
    const auto target = config_.data_dir / "releases" / file;
    std::filesystem::rename(in.body_file, target, ec);
    if (ec)
      return refusal(500, "The package could not be stored.");
    remove.path.clear();
    ReleaseRecord record{version, file, digest, size, signature, utc_now(), true};
    store_->add_release(record);
    return json_out(200, Json{{"ok", true}, {"release", release_json(record, store_->stations())}});
  }
  const std::string suffix = "/publish";
  if (in.method == "POST" && rest.size() > suffix.size() &&
      rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0) {
    if (!store_->publish_release(rest.substr(0, rest.size() - suffix.size())))
      return refusal(404, "No such release.");
    return json_out(200, Json{{"ok", true}});
  }
  return refusal(404, "Not found.");
}

HttpOut CentralApp::admin_tokens(const HttpIn& in, const std::string& rest) {
  auto token_json = [](const TokenRecord& t) {
    return Json{{"id", t.id},
                {"label", t.label},
                {"machineId", t.machine_id},
                {"createdAt", t.created_at},
                {"revoked", t.revoked}};
  };
  if (rest.empty() && in.method == "GET") {
    Json list = Json::array();
    for (const auto& t : store_->tokens())
      list.push_back(token_json(t));
    return json_out(200, Json{{"ok", true}, {"tokens", list}});
  }
  if (rest.empty() && in.method == "POST") {
    const auto body = parse_object(in.body);
    if (!body)
      return refusal(400, "The body must be a JSON object.");
    const std::string label = bounded(trim(text_of(*body, "label")));
    const std::string machine_id = trim(text_of(*body, "machineId"));
    if (machine_id.size() > kMachineIdMax)
      return refusal(400, "machineId is too long.");
    std::int64_t id = 0;
    const std::string secret = create_token(label, machine_id, &id);
    for (const auto& t : store_->tokens())
      if (t.id == id)
        return json_out(200, Json{{"ok", true}, {"token", token_json(t)}, {"secret", secret}});
    return refusal(500, "The token could not be stored.");
  }
  const std::string suffix = "/revoke";
  if (in.method == "POST" && rest.size() > suffix.size() &&
      rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0) {
    std::int64_t id = 0;
    try {
      id = std::stoll(rest.substr(0, rest.size() - suffix.size()));
    } catch (const std::exception&) {
      return refusal(404, "No such token.");
    }
    if (!revoke_token(id))
      return refusal(404, "No such token.");
    return json_out(200, Json{{"ok", true}});
  }
  return refusal(404, "Not found.");
}

HttpOut CentralApp::admin_static(const HttpIn& in) {
  if (in.method != "GET" && in.method != "HEAD")
    return refusal(405, "Method not allowed.");
  if (config_.web_dir.empty())
    return refusal(404, "No admin page is installed.");
  if (in.path == "/admin") {
    HttpOut out;
    out.status = 308;
    out.headers.emplace_back("Location", "/admin/");
    return out;
  }
  std::string relative = in.path.substr(std::string("/admin/").size());
  if (relative.empty())
    relative = "index.html";
  // One plain component after another: no "..", no hidden files, no backslashes.
  std::stringstream parts(relative);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part.empty() || part.front() == '.' || part.find('\\') != std::string::npos ||
        part.find('\0') != std::string::npos)
      return refusal(404, "Not found.");
  std::error_code ec;
  auto path = config_.web_dir / relative;
  if (std::filesystem::is_directory(path, ec))
    path /= "index.html";
  const auto root = std::filesystem::weakly_canonical(config_.web_dir, ec);
  const auto real = std::filesystem::weakly_canonical(path, ec);
  const auto [end, ignored] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (ec || end != root.end() || !std::filesystem::is_regular_file(real, ec))
    return refusal(404, "Not found.");
  const std::uint64_t size = std::filesystem::file_size(real, ec);
  if (ec)
    return refusal(404, "Not found.");
  HttpOut out;
  out.content_type = content_type_for(real);
  out.headers.emplace_back("X-Content-Type-Options", "nosniff");
  out.headers.emplace_back("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
  out.file = FileOut{real, 0, size, size};
  return out;
}

}  // namespace beaconry::central
