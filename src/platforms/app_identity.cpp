#include "platforms/app_identity.h"

#include <fstream>
#include <sstream>

#include "config/paths.h"
#include "config/text_utils.h"

namespace beaconry {

std::filesystem::path default_app_identity_path() {
  return get_project_root() / APP_IDENTITY_FILE_NAME;
}

Json read_app_identity(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return Json::object();
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    text.erase(0, 3);
  Json data = Json::parse(text, nullptr, false);
  if (data.is_discarded() || !data.is_object())
    return Json::object();
  return data;
}

std::string app_identity_value(const Json& identity, const std::string& key) {
  if (!identity.is_object() || !identity.contains(key))
    return "";
  const Json& value = identity[key];
  if (value.is_null())
    return "";
  if (value.is_string())
    return trim(value.get<std::string>());
  return trim(value.dump());
}

}  // namespace beaconry
