#include "api/route_table.h"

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

}  // namespace

void RouteTable::get(const std::string& path, Handler handler) {
  server_.add_route(HttpMethod::kGet, path, with_payload(std::move(handler)));
}

void RouteTable::get_request(const std::string& path, HttpServer::RouteHandler handler) {
  server_.add_route(HttpMethod::kGet, path, std::move(handler));
}

void RouteTable::post(const std::string& path, Handler handler) {
  server_.add_route(HttpMethod::kPost, path, with_payload(std::move(handler)));
}

}  // namespace beaconry
