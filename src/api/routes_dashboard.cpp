// Routes the web dashboard uses beyond the core and control routes.
#include "api/request_rules.h"
#include "core/beaconry_state.h"

namespace beaconry {

void register_dashboard_routes(RouteTable& routes, BeaconryState& state) {
  routes.get("/ui/logs", [&state](const RequestPayload&, httplib::Response& response) {
    respond(response, [&] { return state.get_recent_logs(); });
  });
  routes.post("/ui/save-profile",
              [&state](const RequestPayload& payload, httplib::Response& response) {
                const Json values = _clean_profile_values(json_body(payload));
                respond(response, [&] { return state.save_current_profile(values); });
              });
  // Every keystroke of the dashboard lands here; profiles.json is untouched.
  routes.post("/ui/apply-values",
              [&state](const RequestPayload& payload, httplib::Response& response) {
                const Json values = _clean_profile_values(json_body(payload));
                respond(response, [&] { return state.apply_current_values(values); });
              });
  routes.post("/profile/new", [&state](const RequestPayload& payload, httplib::Response& response) {
    const std::string name = payload_value(payload, {"name", "profile"});
    respond(response, [&] { return state.create_profile(name); });
  });
}

}  // namespace beaconry
