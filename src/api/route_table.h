#pragma once
// The API's routes by exact path, each handed the request's payload parsed
// once, and the route files that fill the table, one per area.
#include <httplib.h>

#include <functional>
#include <string>

#include "api/request_payload.h"
#include "http_server/http_server.h"

namespace beaconry {

class RouteTable {
 public:
  using Handler = std::function<void(const RequestPayload&, httplib::Response&)>;

  explicit RouteTable(HttpServer& server) : server_(server) {}

  void get(const std::string& path, Handler handler);
  void post(const std::string& path, Handler handler);
  // A GET that reads the request itself (its headers) and takes no payload.
  void get_request(const std::string& path, HttpServer::RouteHandler handler);

 private:
  HttpServer& server_;
};

class BeaconryState;
void register_core_routes(RouteTable& routes, BeaconryState& state);
void register_dashboard_routes(RouteTable& routes, BeaconryState& state);
void register_control_routes(RouteTable& routes, BeaconryState& state);
void register_browser_routes(RouteTable& routes, BeaconryState& state);
void register_badge_routes(RouteTable& routes, BeaconryState& state);
void register_workflow_routes(RouteTable& routes, BeaconryState& state);
void register_ui_routes(RouteTable& routes, BeaconryState& state);
// Returns what ends every open event stream (before the server stops).
std::function<void()> register_event_routes(RouteTable& routes, BeaconryState& state);

}  // namespace beaconry
