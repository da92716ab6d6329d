#pragma once
// Where ORVANE_CONTRACT_LOG names a file, every request a fake receives is
// appended to it as one JSON line, for the contract test to hold against the
// services' published schemas. Test programs run in parallel append to one
// file: each line goes out in a single O_APPEND write.
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace beaconry::fakes {

inline void log_contract_request(const char* service, const nlohmann::ordered_json& request) {
  const char* path = std::getenv("ORVANE_CONTRACT_LOG");
  if (path == nullptr || *path == '\0')
    return;
  nlohmann::ordered_json line = {{"service", service}};
  for (const auto& [key, value] : request.items())
    line[key] = value;
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  append_in_one_write(path, text);
}

// Form or query text with the values of token-bearing fields blanked: the
// contract test needs names and enum values, not credentials.
inline std::string without_secrets(const std::string& form) {
  static const char* const kSecret[] = {"access_token", "client_secret",  "refresh_token",
                                        "code",         "code_verifier",  "fb_exchange_token",
                                        "input_token",  "appsecret_proof"};
  std::string out;
  size_t start = 0;
  while (start <= form.size()) {
    size_t end = form.find('&', start);
    if (end == std::string::npos)
      end = form.size();
    std::string pair = form.substr(start, end - start);
    const size_t eq = pair.find('=');
    const std::string name = pair.substr(0, eq);
    for (const char* secret : kSecret) {
      if (name == secret && eq != std::string::npos)
        pair = name + "=REDACTED";
    }
    out += (out.empty() && start == 0 ? "" : "&") + pair;
    start = end + 1;
  }
  return out;
}

// A body worth checking: JSON or form fields, not an uploaded image.
inline std::string loggable_body(const std::string& content_type, const std::string& body) {
  if (content_type.find("x-www-form-urlencoded") != std::string::npos)
    return without_secrets(body.substr(0, 256 * 1024));
  return content_type.find("json") != std::string::npos ? body.substr(0, 256 * 1024)
                                                        : std::string();
}

}  // namespace beaconry::fakes
