// Control routes for the encoders and the platforms. Each workflow adds its
// routes here as its state operations arrive.
#include "api/route_table.h"
#include "core/beaconry_state.h"

namespace beaconry {

void register_control_routes(RouteTable& routes, BeaconryState& state) {
  // Routes without arguments: the path names the operation.
  const std::pair<const char*, ActionResult (BeaconryState::*)()> plain[] = {
      {"/vmix/start-stream", &BeaconryState::vmix_start_streaming},
      {"/vmix/stop-stream", &BeaconryState::vmix_stop_streaming},
      {"/vmix/start-recording", &BeaconryState::vmix_start_recording},
      {"/vmix/stop-recording", &BeaconryState::vmix_stop_recording},
      {"/vmix/push-destinations", &BeaconryState::push_vmix_destinations},
      {"/encoder/push-destinations", &BeaconryState::push_encoder_destinations},
      {"/obs/push-destinations", &BeaconryState::push_obs_destinations},
      {"/obs/start-stream", &BeaconryState::obs_start_streaming},
      {"/obs/stop-stream", &BeaconryState::obs_stop_streaming},
      {"/obs/start-recording", &BeaconryState::obs_start_recording},
      {"/obs/stop-recording", &BeaconryState::obs_stop_recording},
      // The dashboard shows the parked Aitum writes and lets the operator drop them.
      {"/obs/aitum-watch/cancel", &BeaconryState::cancel_aitum_watch},
  };
  for (const auto& [path, operation] : plain) {
    routes.post(path, [&state, operation](const RequestPayload&, httplib::Response& response) {
      respond(response, [&] { return (state.*operation)(); });
    });
  }
  for (const std::string platform : {"facebook", "youtube"}) {
    routes.post("/vmix/push-" + platform + "-destination",
                [&state, platform](const RequestPayload&, httplib::Response& response) {
                  respond(response, [&] { return state.push_vmix_destination(platform); });
                });
  }

  // Answered as they are: these mappings carry no `ok`.
  routes.get("/status", [&state](const RequestPayload&, httplib::Response& response) {
    respond(response, [&] { return state.get_status(); });
  });
  routes.get("/obs/status", [&state](const RequestPayload&, httplib::Response& response) {
    respond(response, [&] { return state.get_obs_status(); });
  });
  routes.get("/obs/aitum-watch", [&state](const RequestPayload&, httplib::Response& response) {
    respond(response, [&] { return state.aitum_watch_status(); });
  });
  routes.get("/obs/settings", [&state](const RequestPayload&, httplib::Response& response) {
    respond(response, [&] { return state.settings_manager().get_obs_settings(); });
  });
  routes.post("/obs/settings",
              [&state](const RequestPayload& payload, httplib::Response& response) {
                respond(response, [&] { return state.set_obs_settings(json_body(payload)); });
              });
  routes.get("/vmix/settings", [&state](const RequestPayload&, httplib::Response& response) {
    respond(response, [&] { return state.get_vmix_settings(); });
  });
  routes.post("/vmix/settings",
              [&state](const RequestPayload& payload, httplib::Response& response) {
                respond(response, [&] { return state.set_vmix_settings(json_body(payload)); });
              });
  routes.post("/obs/close-and-push",
              [&state](const RequestPayload& payload, httplib::Response& response) {
                const Json body = json_body(payload);
                const bool reopen = body.contains("reopen") ? _as_bool(body["reopen"]) : true;
                respond(response, [&] { return state.close_obs_and_push_destinations(reopen); });
              });
}

}  // namespace beaconry
