// What the Stream Deck live badge and the tray show for one status snapshot,
// worked out by the program's own code: reads {"status": GET /status,
// "vmix_enabled": the profile's flag, "size": the badge size} on standard
// input and writes {"tray", "badge": {"caption", "text", "background"},
// "png_hex"} to standard output.
#include <iostream>
#include <iterator>
#include <string>

#include "app/tray/tray_live_line.h"
#include "core/badges.h"
#include "foundation/json_parse.h"
#include "foundation/json_writer.h"

int main() {
  using namespace beaconry;
  const std::string input((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
  const std::optional<Json> asked = parse_json(input);
  if (!asked || !asked->is_object() || !asked->value("status", Json()).is_object())
    return 2;
  const Json& status = (*asked)["status"];
  const BadgeFacts facts =
      badge_facts(status, asked->value("vmix_enabled", false), status.value("obs_enabled", false),
                  status.value("live_workflow_running", false));
  const BadgeLook look = *badge_look("live", facts);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : draw_badge_png(look, asked->value("size", BADGE_DEFAULT_SIZE))) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  Json out = Json::object();
  out["tray"] = tray_live_line(status, facts);
  out["badge"] = {
      {"caption", look.caption},
      {"text", look.text},
      {"background", {look.background.red, look.background.green, look.background.blue}}};
  out["png_hex"] = hex;
  std::cout << write_json(out) << "\n";
  return 0;
}
