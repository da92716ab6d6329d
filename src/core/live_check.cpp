#include "core/live_check.h"

namespace beaconry {

namespace {

// Words the platforms use for a stream that arrives but is in trouble.
bool live_check_bad_health(const std::string& health) {
  return health == "bad" || health == "noData" || health == "revoked";
}

std::string live_check_join(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      joined += i + 1 == names.size() ? " and " : ", ";
    joined += names[i];
  }
  return joined;
}

bool live_check_carried(const std::string& state) {
  return state == LIVE_STATE_RECEIVING || state == LIVE_STATE_SENDING;
}

// What sends the platform's stream: "vMix destination 2", "OBS", "the Aitum
// output 'Facebook' in OBS".
std::string live_check_source(const LiveCheckProbe& probe) {
  if (probe.encoder_name.empty())
    return "the encoder";
  if (probe.carrier.empty())
    return probe.encoder_name;
  if (probe.aitum)
    return "the Aitum output '" + probe.carrier + "' in OBS";
  return probe.encoder_name + " " + probe.carrier;
}

std::string live_check_not_sent(const LiveCheckProbe& probe, const std::string& label) {
  if (probe.encoder_name == "OBS") {
    const std::string main = live_check_label(probe.main_platform);
    return label + ": not sent — OBS streams only to " + main +
           ". Add an Aitum Multistream output for " + label + " in OBS, or turn " + label +
           " off in this profile.";
  }
  if (probe.encoder_name == "vMix") {
    return label + ": not sent — no vMix destination is chosen for " + label +
           ". Choose one on the Profile tab, or turn " + label + " off in this profile.";
  }
  return label + ": not sent — no encoder is turned on for this profile. Turn on vMix on the " +
         "Profile tab or OBS on the Encoders tab.";
}

std::string live_check_stalled(const LiveCheckProbe& probe, const std::string& label) {
  if (probe.aitum) {
    return label + ": stalled — the Aitum output '" + probe.carrier +
           "' is on in OBS but no data is leaving. Check the network connection, then stop and " +
           "start that output in OBS's Aitum Multistream dock.";
  }
  return label + ": stalled — " + probe.encoder_name +
         " says it is streaming but no data is leaving. Check the network connection, then stop " +
         "and start the stream in " + probe.encoder_name + ".";
}

// The encoder does not send to the platform: where that is switched on.
std::string live_check_encoder_off(const LiveCheckProbe& probe, const std::string& label) {
  if (probe.aitum) {
    return label + ": not receiving — the Aitum output '" + probe.carrier +
           "' is not streaming. Start it in OBS's Aitum Multistream dock and check its server " +
           "and key there.";
  }
  if (probe.encoder_name == "vMix" && !probe.carrier.empty() && !probe.encoder_idle) {
    return label + ": not receiving — vMix is not streaming to " + probe.carrier +
           ". Check that destination's URL and key in vMix's Streaming settings, then start it " +
           "there.";
  }
  const std::string encoder = probe.encoder_name.empty() ? "the encoder" : probe.encoder_name;
  return label + ": not receiving — " + encoder + " is not streaming. Press START LIVE, or start " +
         "the stream in " + encoder + ".";
}

std::string live_check_detail(const LiveCheckProbe& probe) {
  const std::string label = live_check_label(probe.platform);
  const std::string state = live_check_state(probe);
  if (state == LIVE_STATE_NOT_SENT)
    return live_check_not_sent(probe, label);
  if (state == LIVE_STATE_STALLED)
    return live_check_stalled(probe, label);
  if (state == LIVE_STATE_NOT_RECEIVING) {
    if (probe.encoder == LIVE_CHECK_NOT_STREAMING)
      return live_check_encoder_off(probe, label);
    return label + ": not receiving — " + label + " gets no video although " +
           live_check_source(probe) + " sends. Check " + label +
           "'s stream key on the Stream keys tab and its server URL on the Profile tab.";
  }
  if (state == LIVE_STATE_RECEIVING) {
    if (live_check_bad_health(probe.health)) {
      return label + ": receiving, but " + label + " reports its health as " + probe.health +
             ". Check the upload speed and the bitrate in " + live_check_source(probe) + ".";
    }
    return label + ": receiving.";
  }
  const std::string reason =
      probe.unknown_reason.empty() ? "it cannot be asked" : probe.unknown_reason;
  if (state == LIVE_STATE_SENDING) {
    const std::string advice = probe.unknown_reason == "not signed in"
                                   ? "sign in on the Platforms tab to have it checked here"
                                   : "look at its live page to be sure";
    return label + ": sending — " + live_check_source(probe) + " streams to it, but " + label +
           " cannot be asked (" + reason + "); " + advice + ".";
  }
  // Unknown: the encoder's reason first, it is the one the operator can act on.
  if (!probe.encoder_reason.empty())
    return label + ": unknown — " + probe.encoder_reason;
  return label + ": unknown — " + label + " cannot be asked (" + reason + ").";
}

}  // namespace

std::string live_check_label(const std::string& platform) {
  if (platform == "youtube")
    return "YouTube";
  if (platform == "youtube2")
    return "Guest YouTube";
  if (platform == "facebook")
    return "Facebook";
  if (platform == "tiktok")
    return "TikTok";
  if (platform == "instagram")
    return "Instagram";
  return platform;
}

std::string live_check_state(const LiveCheckProbe& probe) {
  if (probe.encoder == LIVE_CHECK_NOT_SENT)
    return LIVE_STATE_NOT_SENT;
  if (probe.encoder_stalled)
    return LIVE_STATE_STALLED;
  if (probe.receiving == LIVE_CHECK_YES)
    return LIVE_STATE_RECEIVING;
  if (probe.encoder == LIVE_CHECK_NOT_STREAMING || probe.receiving == LIVE_CHECK_NO)
    return LIVE_STATE_NOT_RECEIVING;
  if (probe.encoder == LIVE_CHECK_STREAMING)
    return LIVE_STATE_SENDING;
  return LIVE_STATE_UNKNOWN;
}

Json live_check_entry(const LiveCheckProbe& probe) {
  Json entry = Json::object();
  entry["platform"] = probe.platform;
  entry["state"] = live_check_state(probe);
  entry["encoder"] = probe.encoder;
  entry["receiving"] = probe.receiving;
  entry["health"] = probe.health;
  entry["detail"] = live_check_detail(probe);
  return entry;
}

std::string live_check_overall(const std::vector<LiveCheckProbe>& probes) {
  if (probes.empty())
    return "";  // nothing to check: no word of its own
  std::size_t carried = 0;
  for (const LiveCheckProbe& probe : probes)
    carried += live_check_carried(live_check_state(probe)) ? 1 : 0;
  if (carried == 0)
    return LIVE_OVERALL_NOT_LIVE;
  return carried == probes.size() ? LIVE_OVERALL_LIVE : LIVE_OVERALL_PARTLY;
}

bool live_check_ok(const std::vector<LiveCheckProbe>& probes) {
  if (live_check_overall(probes) != LIVE_OVERALL_LIVE)
    return false;
  for (const LiveCheckProbe& probe : probes) {
    if (live_check_bad_health(probe.health))
      return false;
  }
  return true;
}

bool live_check_settled(const std::vector<LiveCheckProbe>& probes) {
  for (const LiveCheckProbe& probe : probes) {
    if (probe.platform_answered && probe.receiving != LIVE_CHECK_YES)
      return false;
    if (probe.encoder_stalled || probe.encoder == LIVE_CHECK_NOT_STREAMING)
      return false;
    // An Aitum output starts when the operator presses its button in OBS,
    // often after START LIVE: one not seen yet is watched for.
    if (probe.aitum && probe.encoder == LIVE_CHECK_UNKNOWN)
      return false;
  }
  return true;
}

std::string live_check_message(const std::vector<LiveCheckProbe>& probes) {
  if (probes.empty())
    return "No platform is enabled for this profile.";
  std::vector<std::string> live;
  std::string details;
  for (const LiveCheckProbe& probe : probes) {
    const std::string state = live_check_state(probe);
    if (live_check_carried(state))
      live.push_back(live_check_label(probe.platform));
    if (state != LIVE_STATE_RECEIVING || live_check_bad_health(probe.health))
      details.append(" ").append(live_check_detail(probe));
  }
  const std::string overall = live_check_overall(probes);
  std::string message;
  if (overall == LIVE_OVERALL_NOT_LIVE)
    message = "Not live anywhere yet.";
  else if (overall == LIVE_OVERALL_LIVE)
    message = "Live on " + live_check_join(live) + ".";
  else
    message = "Partly live: on " + live_check_join(live) + " only.";
  return message + details;
}

std::string live_check_token(const std::string& overall) {
  std::string token;
  for (const char c : overall)
    token += c == ' ' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return token;
}

}  // namespace beaconry
