#pragma once
// The wire forms both halves of the fake Google share: request parameters
// and Google's JSON answers, errors included.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include <httplib.h>

#include "fake_google/fake_google.h"

namespace beaconry::fakes::wire {

inline size_t utf8_length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80)
      ++n;
  }
  return n;
}

inline std::string param(const httplib::Request& req, const std::string& name) {
  return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : std::string();
}

inline std::set<std::string> split_commas(const std::string& text) {
  std::set<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty())
      out.insert(item);
  }
  return out;
}

inline void send_json(httplib::Response& res, int status, const FakeJson& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=UTF-8");
}

// Google's JSON error envelope for the Data API.
inline void api_error(httplib::Response& res, int status, const std::string& reason,
                      const std::string& message, const std::string& domain = "youtube.api") {
  FakeJson item = {{"message", message}, {"domain", domain}, {"reason", reason}};
  send_json(
      res, status,
      {{"error", {{"code", status}, {"message", message}, {"errors", FakeJson::array({item})}}}});
}

inline void oauth_error(httplib::Response& res, int status, const std::string& error,
                        const std::string& description) {
  send_json(res, status, {{"error", error}, {"error_description", description}});
}

// The resource cut down to the parts the caller asked for.
inline FakeJson with_parts(const FakeJson& resource, const std::set<std::string>& parts) {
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

inline FakeJson list_response(const std::string& kind, const FakeJson& items) {
  return {{"kind", kind},
          {"etag", "fake-etag"},
          {"pageInfo", {{"totalResults", items.size()}, {"resultsPerPage", items.size()}}},
          {"items", items}};
}

inline int max_results(const httplib::Request& req, int fallback) {
  const std::string text = param(req, "maxResults");
  if (text.empty())
    return fallback;
  try {
    return std::clamp(std::stoi(text), 0, 50);
  } catch (...) {
    return fallback;
  }
}

}  // namespace beaconry::fakes::wire
