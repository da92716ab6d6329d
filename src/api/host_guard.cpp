#include "api/host_guard.h"

#include <string>

#include "foundation/action_result.h"
#include "foundation/text_utils.h"
#include "http_server/json_answer.h"

namespace beaconry {

namespace {

bool is_own_origin(const std::string& origin, int port) {
  const std::string lower = to_lower_ascii(origin);
  // append, not "literal" + string: GCC 12 warns falsely (-Wrestrict) about the latter.
  const std::string port_text = std::to_string(port);
  return lower == std::string("http://127.0.0.1:").append(port_text) ||
         lower == std::string("http://localhost:").append(port_text) ||
         lower == std::string("http://[::1]:").append(port_text);
}

}  // namespace

bool is_local_host_header(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!name.empty() && name.front() == '[') {
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos)
      return false;
    port = name.substr(close + 1);
    name = name.substr(0, close + 1);
  } else if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    port = name.substr(colon);
    name = name.substr(0, colon);
  }
  if (!port.empty()) {
    if (port.size() < 2 || port.front() != ':')
      return false;
    for (const char c : port.substr(1)) {
      if (c < '0' || c > '9')
        return false;
    }
  }
  const std::string lower = to_lower_ascii(name);
  return lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]";
}

// A page on the internet that resolves its own name to 127.0.0.1, or posts
// here from another origin, must not reach the operations.
bool refuse_foreign_request(const httplib::Request& request, httplib::Response& response,
                            int port) {
  if (request.get_header_value_count("Host") > 1) {
    send_json(response, 400, _result(false, "Request refused: it names more than one Host."));
    return true;
  }
  if (!is_local_host_header(request.get_header_value("Host"))) {
    send_json(response, 421,
              _result(false,
                      "Request refused: Orvane Beaconry only answers requests addressed to "
                      "127.0.0.1 or localhost."));
    return true;
  }
  const bool reading = request.method == "GET" || request.method == "HEAD";
  if (!reading && request.has_header("Origin") &&
      !is_own_origin(request.get_header_value("Origin"), port)) {
    send_json(response, 403,
              _result(false,
                      "Request refused: another web page may not change Orvane Beaconry. Use "
                      "the dashboard at http://127.0.0.1:" +
                          std::to_string(port) + "/ or the Stream Deck."));
    return true;
  }
  return false;
}

}  // namespace beaconry
