#include "stream_services/youtube_token.h"
#include "foundation/json_parse.h"
#include "platform/calendar.h"

#include <cstdio>
#include <ctime>

namespace beaconry {

namespace {

constexpr auto kExpirySkew = std::chrono::seconds(60);

bool optional_string(const Json& record, const char* key, std::string& out) {
  if (!record.contains(key) || record[key].is_null())
    return true;
  if (!record[key].is_string())
    return false;
  out = record[key].get<std::string>();
  return true;
}

}  // namespace

bool YouTubeToken::expired(std::chrono::system_clock::time_point now) const {
  return expiry.has_value() && now + kExpirySkew >= *expiry;
}

std::string format_utc(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  tm = utc_calendar(t);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::optional<std::chrono::system_clock::time_point> parse_utc(const std::string& text) {
  std::tm tm{};
  char zone = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &zone) != 7 ||
      zone != 'Z') {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t t = seconds_from_utc_calendar(tm);
  if (t == static_cast<std::time_t>(-1))
    return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

std::string serialise_token_record(const YouTubeToken& token) {
  Json record = Json::object();
  record["access_token"] = token.access_token;
  record["expiry"] = token.expiry ? Json(format_utc(*token.expiry)) : Json(nullptr);
  record["refresh_token"] = token.refresh_token;
  record["token_uri"] = token.token_uri;
  record["client_id"] = token.client_id;
  record["client_secret"] = token.client_secret;
  record["scopes"] = token.scopes;
  return write_json(record, JsonLayout::kCompact);
}

std::optional<YouTubeToken> parse_token_record(const std::string& text, const std::string& scope) {
  const Json record = parse_json_value(text);
  if (record.is_discarded() || !record.is_object())
    return std::nullopt;
  YouTubeToken token;
  std::string expiry;
  if (!optional_string(record, "access_token", token.access_token) ||
      !optional_string(record, "refresh_token", token.refresh_token) ||
      !optional_string(record, "token_uri", token.token_uri) ||
      !optional_string(record, "client_id", token.client_id) ||
      !optional_string(record, "client_secret", token.client_secret) ||
      !optional_string(record, "expiry", expiry)) {
    return std::nullopt;
  }
  if (token.access_token.empty() && token.refresh_token.empty())
    return std::nullopt;
  if (!token.refresh_token.empty() && (token.client_id.empty() || token.client_secret.empty())) {
    return std::nullopt;
  }
  if (!expiry.empty()) {
    token.expiry = parse_utc(expiry);
    if (!token.expiry)
      return std::nullopt;
  } else if (token.access_token.empty()) {
    // Only a refresh token: treat the missing access token as expired.
    token.expiry = std::chrono::system_clock::time_point{};
  }
  token.scopes = {scope};
  return token;
}

bool apply_token_response(YouTubeToken& token, const Json& response,
                          std::chrono::system_clock::time_point now) {
  if (!response.is_object() || !response.contains("access_token") ||
      !response["access_token"].is_string() ||
      response["access_token"].get<std::string>().empty()) {
    return false;
  }
  token.access_token = response["access_token"].get<std::string>();
  if (response.contains("expires_in") && response["expires_in"].is_number()) {
    token.expiry = now + std::chrono::seconds(response["expires_in"].get<long long>());
  } else {
    token.expiry.reset();
  }
  // Google sends a refresh token only with the first grant; keep ours otherwise.
  if (response.contains("refresh_token") && response["refresh_token"].is_string() &&
      !response["refresh_token"].get<std::string>().empty()) {
    token.refresh_token = response["refresh_token"].get<std::string>();
  }
  return true;
}

}  // namespace beaconry
