#include "encoders/vmix_status.h"

#include <pugixml.hpp>

#include "config/text_utils.h"

namespace beaconry {

namespace {

constexpr const char* kUnreadable = "vMix returned an unreadable status response.";

bool element_flag(const pugi::xml_node& root, const char* name) {
  const pugi::xml_node node = root.child(name);
  if (!node)
    return false;
  const std::string text = to_lower_ascii(trim(node.child_value()));
  return text == "1" || text == "on" || text == "yes" || text == "true";
}

}  // namespace

Json vmix_offline_status(const std::string& error) {
  Json status = Json::object();
  status["connected"] = false;
  status["streaming"] = false;
  status["recording"] = false;
  status["preset"] = "";
  status["error"] = error;
  return status;
}

Json vmix_status_from_xml(std::string_view body) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(body.data(), body.size());
  if (!parsed) {
    const std::string description = parsed.description();
    return vmix_offline_status(description.empty()
                                   ? kUnreadable
                                   : "Could not read the vMix status: " + description +
                                         " at offset " + std::to_string(parsed.offset));
  }
  // Well-formed HTML parses too; only a vmix document is a status.
  const pugi::xml_node root = document.document_element();
  if (std::string(root.name()) != "vmix")
    return vmix_offline_status(kUnreadable);

  Json status = Json::object();
  status["connected"] = true;
  status["streaming"] = element_flag(root, "streaming");
  status["recording"] = element_flag(root, "recording");
  const pugi::xml_node preset = root.child("preset");
  // vMix may name the preset file in another encoding.
  status["preset"] = preset ? to_valid_utf8(trim(preset.child_value())) : std::string();
  status["error"] = nullptr;
  return status;
}

}  // namespace beaconry
