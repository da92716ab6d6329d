#include "encoders/aitum_document.h"

namespace beaconry {

namespace {

bool has_name(const Json& entry, const std::string& name) {
  return entry.is_object() && entry.contains("name") && entry["name"] == Json(name);
}

// The chosen profile entry of `document` (appended when none matches), with
// its `outputs` made an array.
Json& pick_profile(Json& document, const std::optional<std::string>& profile) {
  Json& profiles = document["profiles"];
  for (Json& entry : profiles) {
    if (!entry.is_object())
      continue;
    if (profile && !has_name(entry, *profile))
      continue;
    if (!entry.contains("outputs") || !entry["outputs"].is_array())
      entry["outputs"] = Json::array();
    return entry;
  }
  Json entry = Json::object();
  entry["name"] = profile ? *profile : std::string("Untitled");
  entry["outputs"] = Json::array();
  profiles.push_back(std::move(entry));
  return profiles.back();
}

}  // namespace

const Json& _OUTPUT_TEMPLATE() {
  static const Json output_template = [] {
    Json t = Json::object();
    t["scale_type"] = 3;
    t["audio_encoder_settings"] = Json::object({{"bitrate", 128}});
    t["audio_encoder"] = "ffmpeg_aac";
    t["expanded"] = true;
    t["advanced"] = false;
    return t;
  }();
  return output_template;
}

Json aitum_empty_document() {
  Json document = Json::object();
  document["partner_block"] = 0;
  document["profiles"] = Json::array();
  return document;
}

Json aitum_document(std::optional<Json> parsed) {
  if (!parsed || !parsed->is_object())
    return aitum_empty_document();
  if (!parsed->contains("profiles") || !(*parsed)["profiles"].is_array())
    (*parsed)["profiles"] = Json::array();
  return std::move(*parsed);
}

Json aitum_outputs(const Json& document, const std::optional<std::string>& profile) {
  Json outputs = Json::array();
  if (!document.contains("profiles") || document["profiles"].empty())
    return outputs;
  Json copy = document;
  for (const Json& output : pick_profile(copy, profile)["outputs"]) {
    if (output.is_object())
      outputs.push_back(output);
  }
  return outputs;
}

bool aitum_set_output(Json& document, const std::string& name, const std::string& server,
                      const std::string& key, const std::optional<std::string>& profile) {
  Json& outputs = pick_profile(document, profile)["outputs"];
  for (Json& output : outputs) {
    if (has_name(output, name)) {
      output["stream_server"] = server;
      output["stream_key"] = key;
      return false;
    }
  }
  Json output = _OUTPUT_TEMPLATE();
  output["name"] = name;
  output["stream_server"] = server;
  output["stream_key"] = key;
  outputs.push_back(std::move(output));
  return true;
}

bool aitum_remove_output(Json& document, const std::string& name,
                         const std::optional<std::string>& profile) {
  Json& outputs = pick_profile(document, profile)["outputs"];
  Json kept = Json::array();
  for (const Json& output : outputs) {
    if (!has_name(output, name))
      kept.push_back(output);
  }
  if (kept.size() == outputs.size())
    return false;
  outputs = std::move(kept);
  return true;
}

}  // namespace beaconry
