#include "encoders/obs_files.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/json_file.h"
#include "config/text_utils.h"
#include "platform/process.h"

namespace beaconry {

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultObsPort = 4455;

// Drops bytes that are not part of a well-formed UTF-8 sequence.
std::string keep_valid_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 0x2;
    if (ok && len == 2)
      ok = c >= 0xC2;
    if (ok && len == 3) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      ++i;
    }
  }
  return out;
}

// The file's lines, trimmed; nothing when the file cannot be read.
std::optional<std::vector<std::string>> read_ini_lines(const fs::path& path) {
  const std::optional<std::string> content = read_file_text(path);
  if (!content)
    return std::nullopt;
  std::string text = keep_valid_utf8(*content);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    text.erase(0, 3);
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
    lines.push_back(trim(line));
  return lines;
}

// key (lower-cased) -> value of one section, matched without regard to case.
std::optional<std::vector<std::pair<std::string, std::string>>> read_ini_section(
    const fs::path& path, const std::string& section) {
  auto lines = read_ini_lines(path);
  if (!lines)
    return std::nullopt;
  std::vector<std::pair<std::string, std::string>> entries;
  bool inside = false;
  bool seen = false;
  // append: GCC 12 warns falsely (-Wrestrict) about "literal" + string.
  const std::string header = std::string("[").append(to_lower_ascii(section)).append("]");
  for (const auto& line : *lines) {
    if (!line.empty() && line.front() == '[') {
      inside = to_lower_ascii(line) == header;
      seen = seen || inside;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!inside || eq == std::string::npos)
      continue;
    entries.emplace_back(to_lower_ascii(trim(line.substr(0, eq))), trim(line.substr(eq + 1)));
  }
  if (!seen)
    return std::nullopt;
  return entries;
}

bool truthy(const Json& value) {
  if (value.is_boolean())
    return value.get<bool>();
  if (value.is_number_integer())
    return value.get<long long>() != 0;
  if (value.is_number_float())
    return value.get<double>() != 0.0;
  if (value.is_string())
    return !value.get<std::string>().empty();
  if (value.is_array() || value.is_object())
    return !value.empty();
  return false;
}

// A TCP port from a JSON value; 4455 when missing, zero, empty or not a
// whole number in range.
int port_from(const Json& value) {
  long long port = 0;
  if (value.is_number_integer()) {
    port = value.get<long long>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e6)
      port = static_cast<long long>(d);
  } else if (value.is_string()) {
    const std::string text = trim(value.get<std::string>());
    if (!text.empty() && text.size() <= 6 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
      port = std::stoll(text);
    }
  }
  return port >= 1 && port <= 65535 ? static_cast<int>(port) : kDefaultObsPort;
}

std::string text_from(const Json& value) {
  if (value.is_string())
    return value.get<std::string>();
  if (value.is_null())
    return "";
  return value.dump();
}

bool ini_bool(const std::string& value) {
  const std::string lower = to_lower_ascii(value);
  return lower == "true" || lower == "1" || lower == "yes" || lower == "on";
}

}  // namespace

std::vector<fs::path> obs_program_candidates(const EnvLookup& env) {
  if (auto chosen = env("ORVANE_OBS_EXE"); chosen && !chosen->empty())
    return {fs::path(*chosen)};
  std::vector<fs::path> candidates;
  if (auto on_path = find_on_path("obs"))
    candidates.push_back(*on_path);
  for (const char* place : {"/usr/bin/obs", "/usr/local/bin/obs", "/snap/bin/obs",
                            "/var/lib/flatpak/exports/bin/com.obsproject.Studio"}) {
    candidates.emplace_back(place);
  }
  if (auto home = env("HOME"); home && !home->empty())
    candidates.push_back(fs::path(*home) /
                         ".local/share/flatpak/exports/bin/com.obsproject.Studio");
  return candidates;
}

fs::path obs_base_dir(const EnvLookup& env) {
  if (auto appdata = env("APPDATA"); appdata && !appdata->empty())
    return fs::path(*appdata) / "obs-studio";
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty())
    return fs::path(*xdg) / "obs-studio";
  const auto home = env("HOME");
  return fs::path(home ? *home : std::string(".")) / ".config" / "obs-studio";
}

Json obs_websocket_config(const fs::path& base) {
  const fs::path config = base / "plugin_config" / "obs-websocket" / "config.json";
  Json result = Json::object();
  std::error_code ec;
  if (fs::exists(config, ec)) {
    result["found"] = false;
    result["path"] = config.string();
    auto parsed = read_json_object(config);
    if (!parsed)
      return result;
    const Json& file = *parsed;
    result["found"] = true;
    result["enabled"] = file.contains("server_enabled") && truthy(file["server_enabled"]);
    result["port"] = port_from(file.value("server_port", Json()));
    result["password"] = text_from(file.value("server_password", Json()));
    result["auth_required"] = file.contains("auth_required") ? truthy(file["auth_required"]) : true;
    return result;
  }
  // obs-websocket 5.1 to 5.4 (OBS 28 and 29) keep the same values in global.ini.
  const fs::path global = base / "global.ini";
  if (auto section = read_ini_section(global, "OBSWebSocket")) {
    result["found"] = true;
    result["path"] = global.string();
    std::optional<std::string> enabled, port, password, auth;
    for (const auto& [key, value] : *section) {
      if (key == "serverenabled" && !enabled)
        enabled = value;
      if (key == "serverport" && !port)
        port = value;
      if (key == "serverpassword" && !password)
        password = value;
      if (key == "authrequired" && !auth)
        auth = value;
    }
    result["enabled"] = enabled && ini_bool(*enabled);
    result["port"] = port_from(Json(port.value_or("")));
    result["password"] = password.value_or("");
    result["auth_required"] = auth ? ini_bool(*auth) : true;
    return result;
  }
  result["found"] = false;
  result["path"] = config.string();
  return result;
}

std::optional<fs::path> obs_active_profile_dir(const fs::path& base) {
  const fs::path profiles = base / "basic" / "profiles";
  std::error_code ec;
  if (!fs::is_directory(profiles, ec))
    return std::nullopt;
  for (const char* name : {"user.ini", "global.ini"}) {
    auto lines = read_ini_lines(base / name);
    if (!lines)
      continue;
    bool in_basic = false;
    for (const auto& line : *lines) {
      if (!line.empty() && line.front() == '[') {
        in_basic = to_lower_ascii(line) == "[basic]";
        continue;
      }
      if (!in_basic || to_lower_ascii(line).rfind("profiledir=", 0) != 0)
        continue;
      const std::string folder = trim(line.substr(line.find('=') + 1));
      if (folder.empty() || folder == "." || folder == ".." ||
          folder.find_first_of("/\\") != std::string::npos) {
        continue;  // a profile is one folder directly under profiles/
      }
      if (fs::is_directory(profiles / folder, ec))
        return profiles / folder;
    }
  }
  std::optional<fs::path> only;
  int count = 0;
  for (fs::directory_iterator it(profiles, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) {
      ++count;
      only = it->path();
    }
  }
  if (count == 1)
    return only;
  return std::nullopt;
}

ActionResult set_obs_builtin_service(const std::string& server, const std::string& key,
                                     const fs::path& base) {
  const std::string clean_server = trim(server);
  const std::string clean_key = trim(key);
  if (clean_server.empty())
    return _result(false, "A stream server URL is required.");
  const auto profile = obs_active_profile_dir(base);
  if (!profile)
    return _result(false, "Could not find the active OBS profile folder.");
  const fs::path file = *profile / "service.json";
  Json service = read_json_object(file).value_or(Json::object());
  if (!service.contains("type") || !truthy(service["type"]))
    service["type"] = "rtmp_custom";
  if (!service.contains("settings") || !service["settings"].is_object())
    service["settings"] = Json::object();
  Json& settings = service["settings"];
  settings["server"] = clean_server;
  settings["key"] = clean_key;
  if (!settings.contains("use_auth"))
    settings["use_auth"] = false;
  if (!settings.contains("bwtest"))
    settings["bwtest"] = false;
  try {
    write_file_atomically(file, write_json(service, JsonLayout::kOneLine));
  } catch (const std::exception& exc) {
    return _result(false, std::string("Could not write OBS service.json: ") + exc.what());
  }
  return _result(true, "Set OBS built-in stream destination.");
}

}  // namespace beaconry
