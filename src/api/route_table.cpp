#include "api/route_table.h"

#include <set>
#include <utility>

namespace beaconry {

namespace {

HttpServer::RouteHandler with_payload(RouteTable::Handler handler) {
  return [handler = std::move(handler)](const RouteRequest& request, httplib::Response& response) {
    const RequestPayload payload = read_payload(request);
    if (!payload.refusal.empty()) {
      send_json(response, 400, _result(false, payload.refusal));
      return;
    }
    handler(payload, response);
  };
}

// Reads answered on the server's event loop: they never wait for the
// network, an encoder, the keyring or a lock held across one of those (an
// event stream's route only hands over its provider, which runs on a thread
// of its own). Every other route runs on a worker; /ui/state too, for as
// long as it reads OBS's files and the credential store as it answers.
HttpRouteKind kind_of(const std::string& path) {
  static const std::set<std::string, std::less<>> kFast = {"/status", "/ui/instance", "/events"};
  if (kFast.contains(path) || path.starts_with("/badge/"))
    return HttpRouteKind::kFast;
  return HttpRouteKind::kBlocking;
}

}  // namespace

void RouteTable::get(const std::string& path, Handler handler) {
  server_.add_route(HttpMethod::kGet, path, with_payload(std::move(handler)), kind_of(path));
}

void RouteTable::get_request(const std::string& path, HttpServer::RouteHandler handler) {
  server_.add_route(HttpMethod::kGet, path, std::move(handler));
}

void RouteTable::post(const std::string& path, Handler handler) {
  server_.add_route(HttpMethod::kPost, path, with_payload(std::move(handler)));
}

}  // namespace beaconry
