// Control routes for the encoders and the platforms. Each workflow adds its
// routes here as its state operations arrive.
#include "api/request_rules.h"
#include "core/beaconry_state.h"

namespace beaconry {

void register_control_routes(RouteTable& /*routes*/, BeaconryState& /*state*/) {}

}  // namespace beaconry
