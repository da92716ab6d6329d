#include "app/tray/tray_live_line.h"

#include "core/live_check.h"

namespace beaconry {

std::string tray_live_line(const Json& status, const BadgeFacts& facts) {
  const Json check = status.value("live_check", Json());
  const std::string overall = check.is_object() ? text_of(check, "overall") : "";
  std::string line;
  if (overall == LIVE_OVERALL_STOPPED) {
    line = text_of(check, "message");
  } else if (!overall.empty()) {
    line = overall;
    std::string chips;
    for (const Json& entry : check.value("platforms", Json::array())) {
      if (!entry.is_object())
        continue;
      chips.append(chips.empty() ? "" : ", ")
          .append(live_check_label(text_of(entry, "platform")))
          .append(": ")
          .append(text_of(entry, "state"));
    }
    if (!chips.empty())
      line.append(" (").append(chips).append(")");
    const std::string checked = text_of(check, "checked_at_local");
    if (overall != LIVE_OVERALL_CHECKING && !checked.empty())
      line.append(", checked ").append(checked);
  } else {
    line = facts.encoder_streaming ? facts.encoder_label + " is streaming (not checked)"
                                   : std::string("Off air");
  }
  if (facts.live_workflow_running)
    line = "Working… " + line;
  return line;
}

}  // namespace beaconry
