#pragma once
// Action results: {"ok", "message", ...operation-specific keys}.
#include <string>

#include "config/json_writer.h"

namespace beaconry {

using ActionResult = Json;

// Extra keys follow `ok` and `message` and never replace them.
inline ActionResult _result(bool ok, const std::string& message,
                            const Json& extra = Json::object()) {
  ActionResult result = Json::object();
  result["ok"] = ok;
  result["message"] = message;
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) {
      if (key != "ok" && key != "message")
        result[key] = value;
    }
  }
  return result;
}

}  // namespace beaconry
