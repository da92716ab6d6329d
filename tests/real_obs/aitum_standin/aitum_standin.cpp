// A stand-in for the Aitum Multistream plugin, for the real-OBS tests only:
// Debian's OBS 29.0 cannot load the real plugin. It reads the plugin's
// config.json from OBS's plugin_config folder and makes OBS run the same
// outputs the same way: for each output of the profile named like OBS's
// current profile, a service "aitum_multi_service_<name>" (rtmp_custom with
// the output's server and key) and an output "aitum_multi_output_<name>"
// sharing the main stream's video and audio encoders. The real plugin starts
// an output when the operator presses its button in the dock (only while the
// main stream runs); with no operator here, every output starts once OBS's
// own stream has started. Like the real plugin, the outputs go on when OBS's
// own stream stops (only StopOutput, or OBS's exit, ends them), and an output
// that stops is released, so OBS no longer lists it.
#include <obs-frontend-api.h>
#include <obs-module.h>
#include <util/config-file.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

OBS_DECLARE_MODULE()

namespace {

struct ConfiguredOutput {
  std::string name;
  std::string server;
  std::string key;
};

struct RunningOutput {
  std::string name;
  obs_output_t* output = nullptr;
};

std::vector<ConfiguredOutput> configured;  // UI thread only
std::mutex running_mutex;                  // the stop signal comes on the output's thread
std::vector<RunningOutput> running;

std::string text_of(obs_data_t* data, const char* key, const char* fallback) {
  const char* value = obs_data_get_string(data, key);
  if ((value == nullptr || *value == '\0') && fallback != nullptr)
    value = obs_data_get_string(data, fallback);
  return value != nullptr ? value : "";
}

// The outputs of the profile named like OBS's current one; an output the
// plugin's own dialog would not accept (no name, a name used twice, no
// server, no key) is left out.
void load_config() {
  configured.clear();
  char* path = obs_module_config_path("config.json");
  obs_data_t* config = path != nullptr ? obs_data_create_from_json_file_safe(path, "bak") : nullptr;
  bfree(path);
  if (config == nullptr) {
    blog(LOG_WARNING, "[Aitum stand-in] No configuration file loaded");
    return;
  }
  char* profile = obs_frontend_get_current_profile();
  obs_data_array_t* profiles = obs_data_get_array(config, "profiles");
  const size_t count = obs_data_array_count(profiles);
  for (size_t i = 0; i < count; ++i) {
    obs_data_t* entry = obs_data_array_item(profiles, i);
    if (entry == nullptr)
      continue;
    if (profile != nullptr && std::strcmp(obs_data_get_string(entry, "name"), profile) == 0) {
      obs_data_array_t* outputs = obs_data_get_array(entry, "outputs");
      const size_t n = obs_data_array_count(outputs);
      for (size_t j = 0; j < n; ++j) {
        obs_data_t* item = obs_data_array_item(outputs, j);
        if (item == nullptr)
          continue;
        ConfiguredOutput output{text_of(item, "name", nullptr),
                                text_of(item, "stream_server", "server"),
                                text_of(item, "stream_key", "key")};
        obs_data_release(item);
        bool taken = false;
        for (const auto& other : configured)
          taken = taken || other.name == output.name;
        if (output.name.empty() || taken || output.server.empty() || output.key.empty()) {
          blog(LOG_WARNING,
               "[Aitum stand-in] output '%s' refused: it needs a unique name, a "
               "server and a key",
               output.name.c_str());
          continue;
        }
        configured.push_back(std::move(output));
      }
      obs_data_array_release(outputs);
    }
    obs_data_release(entry);
  }
  obs_data_array_release(profiles);
  obs_data_release(config);
  bfree(profile);
  blog(LOG_INFO, "[Aitum stand-in] Loaded configuration file: %zu outputs", configured.size());
}

void release_output(void* param) {
  obs_output_t* output = static_cast<obs_output_t*>(param);
  obs_service_t* service = obs_output_get_service(output);
  obs_output_release(output);
  obs_service_release(service);
}

void output_stopped(void*, calldata_t* data) {
  auto* output = static_cast<obs_output_t*>(calldata_ptr(data, "output"));
  bool ours = false;
  {
    std::lock_guard lock(running_mutex);
    for (auto it = running.begin(); it != running.end(); ++it) {
      if (it->output == output) {
        blog(LOG_INFO, "[Aitum stand-in] output '%s' stopped (code %d)", it->name.c_str(),
             static_cast<int>(calldata_int(data, "code")));
        running.erase(it);
        ours = true;
        break;
      }
    }
  }
  // Not inside the output's own signal: released on the UI thread, as the
  // real plugin does.
  if (ours)
    obs_queue_task(OBS_TASK_UI, release_output, output, false);
}

const char* output_type(obs_service_t* service, const std::string& server) {
  const char* type = obs_service_get_output_type(service);
  if (type != nullptr)
    return type;
  if (server.rfind("ftl", 0) == 0)
    return "ftl_output";
  if (server.rfind("rtmp", 0) != 0)
    return "ffmpeg_mpegts_muxer";
  return "rtmp_output";
}

void start_outputs() {
  obs_output_t* main = obs_frontend_get_streaming_output();
  obs_encoder_t* video = main != nullptr ? obs_output_get_video_encoder(main) : nullptr;
  obs_encoder_t* audio = main != nullptr ? obs_output_get_audio_encoder(main, 0) : nullptr;
  const bool active = main != nullptr && obs_output_active(main);
  obs_output_release(main);
  if (!active || video == nullptr || audio == nullptr) {
    blog(LOG_WARNING, "[Aitum stand-in] the main stream is not running: no output started");
    return;
  }
  for (const auto& wanted : configured) {
    {
      std::lock_guard lock(running_mutex);
      bool already = false;
      for (const auto& output : running)
        already = already || output.name == wanted.name;
      if (already)
        continue;
    }
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "server", wanted.server.c_str());
    obs_data_set_string(settings, "key", wanted.key.c_str());
    const std::string service_name = "aitum_multi_service_" + wanted.name;
    obs_service_t* service =
        obs_service_create("rtmp_custom", service_name.c_str(), settings, nullptr);
    obs_data_release(settings);
    const std::string output_name = "aitum_multi_output_" + wanted.name;
    obs_output_t* output = obs_output_create(output_type(service, wanted.server),
                                             output_name.c_str(), nullptr, nullptr);
    if (output == nullptr) {
      obs_service_release(service);
      continue;
    }
    obs_output_set_service(output, service);
    if (config_t* profile = obs_frontend_get_profile_config()) {
      obs_data_t* output_settings = obs_data_create();
      obs_data_set_string(output_settings, "bind_ip",
                          config_get_string(profile, "Output", "BindIP"));
      obs_output_update(output, output_settings);
      obs_data_release(output_settings);
    }
    signal_handler_connect(obs_output_get_signal_handler(output), "stop", output_stopped, nullptr);
    obs_output_set_video_encoder(output, video);
    obs_output_set_audio_encoder(output, audio, 0);
    {
      std::lock_guard lock(running_mutex);
      running.push_back({wanted.name, output});
    }
    blog(LOG_INFO, "[Aitum stand-in] starting output '%s'", output_name.c_str());
    if (!obs_output_start(output))
      blog(LOG_WARNING, "[Aitum stand-in] output '%s' did not start", output_name.c_str());
  }
}

// At exit whatever still runs is released before OBS shuts down.
void release_all() {
  std::vector<obs_output_t*> outputs;
  {
    std::lock_guard lock(running_mutex);
    for (const auto& output : running)
      outputs.push_back(output.output);
    running.clear();
  }
  for (obs_output_t* output : outputs) {
    signal_handler_disconnect(obs_output_get_signal_handler(output), "stop", output_stopped,
                              nullptr);
    release_output(output);
  }
}

void frontend_event(enum obs_frontend_event event, void*) {
  switch (event) {
    case OBS_FRONTEND_EVENT_FINISHED_LOADING:
    case OBS_FRONTEND_EVENT_PROFILE_CHANGED:
      load_config();
      break;
    case OBS_FRONTEND_EVENT_STREAMING_STARTED:
      start_outputs();
      break;
    case OBS_FRONTEND_EVENT_EXIT:
      release_all();
      break;
    default:
      break;
  }
}

}  // namespace

bool obs_module_load(void) {
  blog(LOG_INFO, "[Aitum stand-in] loaded");
  obs_frontend_add_event_callback(frontend_event, nullptr);
  return true;
}

void obs_module_unload(void) {
  obs_frontend_remove_event_callback(frontend_event, nullptr);
  release_all();
}
