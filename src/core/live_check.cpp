#include "core/live_check.h"

namespace beaconry {

namespace {

bool live_check_is_live(const LiveCheckProbe& probe) {
  return probe.receiving == LIVE_CHECK_YES;
}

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

std::string live_check_detail(const LiveCheckProbe& probe) {
  const std::string label = live_check_label(probe.platform);
  if (probe.encoder_stalled) {
    return std::string("OBS says it is streaming but no data is leaving for ")
        .append(label)
        .append(": check the network connection, then stop and start the stream in OBS.");
  }
  if (probe.encoder == LIVE_CHECK_NOT_STREAMING) {
    return std::string("The encoder is not streaming to ")
        .append(label)
        .append(": press START LIVE again, or start the stream in the encoder.");
  }
  if (probe.receiving == LIVE_CHECK_NO) {
    return std::string(label).append(
        " is not receiving video: check its stream key in the profile, then press START LIVE "
        "again.");
  }
  if (probe.receiving == LIVE_CHECK_YES) {
    if (live_check_bad_health(probe.health)) {
      return std::string(label)
          .append(" is receiving video but reports its health as ")
          .append(probe.health)
          .append(": check the upload speed and the encoder's bitrate.");
    }
    return std::string(label).append(" is receiving video.");
  }
  std::string detail = std::string(label).append(" cannot be checked");
  if (!probe.unknown_reason.empty())
    detail.append(" (").append(probe.unknown_reason).append(")");
  if (probe.encoder == LIVE_CHECK_STREAMING)
    detail.append("; the encoder is streaming to it.");
  else
    detail.append(".");
  return detail;
}

bool live_check_problem(const LiveCheckProbe& probe) {
  return probe.encoder_stalled || probe.encoder == LIVE_CHECK_NOT_STREAMING ||
         probe.receiving == LIVE_CHECK_NO ||
         (live_check_is_live(probe) && live_check_bad_health(probe.health));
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

Json live_check_entry(const LiveCheckProbe& probe) {
  Json entry = Json::object();
  entry["platform"] = probe.platform;
  entry["encoder"] = probe.encoder;
  entry["receiving"] = probe.receiving;
  entry["health"] = probe.health;
  entry["detail"] = live_check_detail(probe);
  return entry;
}

bool live_check_ok(const std::vector<LiveCheckProbe>& probes) {
  for (const LiveCheckProbe& probe : probes) {
    if (probe.receiving == LIVE_CHECK_NO || probe.encoder_stalled ||
        probe.encoder == LIVE_CHECK_NOT_STREAMING)
      return false;
  }
  return true;
}

bool live_check_settled(const std::vector<LiveCheckProbe>& probes) {
  for (const LiveCheckProbe& probe : probes) {
    if (probe.platform_answered && !live_check_is_live(probe))
      return false;
    if (probe.encoder_stalled || probe.encoder == LIVE_CHECK_NOT_STREAMING)
      return false;
  }
  return true;
}

std::string live_check_message(const std::vector<LiveCheckProbe>& probes) {
  if (probes.empty())
    return "No platform is enabled for this profile.";
  std::vector<std::string> live;
  std::string problems;
  std::vector<std::string> unchecked;
  for (const LiveCheckProbe& probe : probes) {
    if (live_check_problem(probe)) {
      problems.append(" ").append(live_check_detail(probe));
    } else if (live_check_is_live(probe)) {
      live.push_back(live_check_label(probe.platform));
    } else {
      unchecked.push_back(live_check_label(probe.platform));
    }
  }
  std::string message = live.empty()
                            ? std::string("Not live anywhere yet.")
                            : std::string("Live on ").append(live_check_join(live)).append(".");
  message += problems;
  if (!unchecked.empty()) {
    message.append(" ")
        .append(live_check_join(unchecked))
        .append(" cannot be checked")
        .append(" from here; look at ")
        .append(unchecked.size() == 1 ? "its" : "their")
        .append(" page.");
  }
  return message;
}

}  // namespace beaconry
