// Control routes for the encoders and the platforms. Each workflow adds its
// routes here as its state operations arrive.
#include "api/request_rules.h"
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
}

}  // namespace beaconry
