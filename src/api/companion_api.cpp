#include "api/companion_api.h"

#include "api/host_guard.h"
#include "api/route_table.h"
#include "api/routes_platforms.h"
#include "core/beaconry_state.h"
#include "foundation/app_name.h"
#include "http_server/http_server.h"

namespace beaconry {

namespace {

std::unique_ptr<HttpServer> create_app(BeaconryState& state, const std::filesystem::path& web_dir,
                                       int port, std::function<void()>& end_event_streams) {
  HttpServerOptions options;
  options.name = APP_NAME;
  options.max_body_bytes = API_MAX_BODY_BYTES;
  options.max_body_wire_bytes = API_MAX_BODY_WIRE_BYTES;
  options.web_dir = web_dir;
  options.log = [&state](const std::string& line) { state.log(line); };
  auto server = std::make_unique<HttpServer>(std::move(options));
  // Host and Origin checks run before any route.
  server->set_guard([port](const httplib::Request& request, httplib::Response& response) {
    return refuse_foreign_request(request, response, port);
  });

  RouteTable routes(*server);
  register_core_routes(routes, state);
  register_dashboard_routes(routes, state);
  register_control_routes(routes, state);
  register_browser_routes(routes, state);
  register_platform_routes(routes, state);
  register_badge_routes(routes, state);
  register_workflow_routes(routes, state);
  register_ui_routes(routes, state);
  end_event_streams = register_event_routes(routes, state);
  return server;
}

}  // namespace

CompanionApiServer::CompanionApiServer(BeaconryState& state, std::string host, int port,
                                       std::filesystem::path web_dir)
    : state_(state), host_(std::move(host)), configured_port_(port), web_dir_(std::move(web_dir)) {}

CompanionApiServer::CompanionApiServer(BeaconryState& state, ApiListener listener,
                                       std::filesystem::path web_dir)
    : state_(state),
      host_(listener.host()),
      configured_port_(listener.port()),
      web_dir_(std::move(web_dir)),
      listener_(std::move(listener)) {}

CompanionApiServer::~CompanionApiServer() {
  stop();
}

OkMessage CompanionApiServer::start() {
  std::lock_guard lock(mutex_);
  if (server_ && server_->is_running()) {
    return {true, "Stream Deck API already running at " + base_url()};
  }
  server_.reset();
  bound_port_ = 0;

  // A loopback name is served on 127.0.0.1, whatever the name resolves to
  // first, and on ::1 too when it names that.
  const std::optional<LoopbackHosts> loopback = loopback_hosts(host_);
  ApiListener listener =
      listener_.valid() ? std::move(listener_)
                        : ApiListener::open(loopback ? loopback->primary : host_, configured_port_);
  if (!listener.valid())
    return {false,
            "Could not start the Stream Deck API on " + base_url() + ": " + listener.error()};
  std::function<void()> end_event_streams;
  auto server = create_app(state_, web_dir_, listener.port(), end_event_streams);
  bound_port_ = listener.port();
  const int port = listener.port();
  if (!server->start(std::move(listener))) {
    return {false,
            "Could not start the Stream Deck API on " + base_url() + ": the server did not start"};
  }
  // Without IPv6 here, or with ::1 taken, 127.0.0.1 still serves.
  if (loopback && loopback->also_ipv6) {
    ApiListener ipv6 = ApiListener::open("::1", port);
    if (ipv6.valid())
      server->also_serve(std::move(ipv6));
  }
  server_ = std::move(server);
  end_event_streams_ = std::move(end_event_streams);
  return {true, "Stream Deck API running at " + base_url()};
}

bool CompanionApiServer::stop(std::chrono::milliseconds grace) {
  std::lock_guard lock(mutex_);
  if (!server_)
    return true;
  // An event stream waits for the next change; it is told to end instead.
  if (end_event_streams_)
    end_event_streams_();
  const bool finished = server_->stop(grace);
  server_.reset();
  end_event_streams_ = nullptr;
  return finished;
}

bool CompanionApiServer::is_running() const {
  std::lock_guard lock(mutex_);
  return server_ && server_->is_running();
}

std::string CompanionApiServer::base_url() const {
  return http_origin(host_, port());
}

int CompanionApiServer::port() const {
  const int bound = bound_port_.load();
  return bound != 0 ? bound : configured_port_;
}

}  // namespace beaconry
