#pragma once
// The tray's tooltip line: the live check's word with each platform's state
// and the time of the round, as the dashboard and the badges say it.
#include <string>

#include "core/badges.h"
#include "foundation/action_result.h"

namespace beaconry {

// From a status snapshot (GET /status, which carries the live check) and the
// badge facts drawn from it.
std::string tray_live_line(const Json& status, const BadgeFacts& facts);

}  // namespace beaconry
