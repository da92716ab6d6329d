// Core routes: profiles, title and description, and the two routes a second
// launch uses to hand over to this one.
#include "api/route_table.h"
#include "core/beaconry_state.h"
#include "foundation/build_version.h"
#include "platform/process.h"

namespace beaconry {

namespace {

// A second launch hands over only to a program that names itself this.
constexpr const char* kInstanceApp = "orvane-beaconry";

Json instance_identity(const BeaconryState& state) {
  Json identity = Json::object();
  identity["app"] = kInstanceApp;
  identity["version"] = ORVANE_VERSION;
  identity["pid"] = static_cast<std::int64_t>(current_process_id());
  identity["has_window"] = static_cast<bool>(state.window_show_callback());
  return identity;
}

ActionResult show_window(const BeaconryState& state) {
  const auto callback = state.window_show_callback();
  if (!callback)
    return _result(false, "This instance has no window.");
  try {
    callback();
  } catch (const std::exception& error) {
    return _result(false, std::string("Could not show the window: ") + error.what());
  } catch (...) {
    return _result(false, "Could not show the window: unknown error");
  }
  return _result(true, "Window restored.");
}

}  // namespace

void register_core_routes(RouteTable& routes, BeaconryState& state) {
  // Put together from each profile's kept text: a few thousand profiles
  // would otherwise be rebuilt and encoded on every request.
  routes.get("/profiles", [&state](const RequestPayload&, httplib::Response& response) {
    try {
      const std::string body = state.list_profiles_text();
      response.status = 200;
      response.set_content(body, "application/json");
    } catch (const std::exception& error) {
      send_json(response, 500, _result(false, std::string("API error: ") + error.what()));
    }
  });
  routes.post(
      "/profile/select", [&state](const RequestPayload& payload, httplib::Response& response) {
        const std::string name = payload_value(payload, {"name", "profile", "active_profile"});
        respond(response, [&] { return state.select_profile(name); });
      });
  // The text sent becomes the profile's title template. `template` says so by
  // name, for a button that keeps placeholders such as {num_date}; it wins
  // over the other keys.
  routes.post("/title", [&state](const RequestPayload& payload, httplib::Response& response) {
    const std::string title = _has_key(payload, "template")
                                  ? payload_value(payload, {"template"})
                                  : payload_value(payload, {"title", "value", "text"});
    respond(response, [&] { return state.set_title(title); });
  });
  routes.post("/description", [&state](const RequestPayload& payload, httplib::Response& response) {
    const std::string description = payload_value(payload, {"description", "value", "text"});
    respond(response, [&] { return state.set_description(description); });
  });
  routes.get("/ui/instance", [&state](const RequestPayload&, httplib::Response& response) {
    send_json(response, 200, instance_identity(state));
  });
  // Always 200: the second launch only needs to know it was heard.
  routes.post("/ui/show-window", [&state](const RequestPayload&, httplib::Response& response) {
    send_json(response, 200, show_window(state));
  });
}

}  // namespace beaconry
