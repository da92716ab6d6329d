#include "app/classic/system_color_scheme.h"

#include <gio/gio.h>

namespace beaconry {

std::optional<std::string> gnome_color_scheme_preference() {
  // g_settings_new aborts on a schema that is not installed: look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr)
    return std::nullopt;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr)
    return std::nullopt;
  std::optional<std::string> answer;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* value = g_settings_get_string(settings, "color-scheme");
    if (value != nullptr) {
      const std::string scheme(value);
      if (scheme == "prefer-dark")
        answer = "dark";
      else if (scheme == "prefer-light" || scheme == "default")
        answer = "light";
      g_free(value);
    }
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return answer;
}

}  // namespace beaconry
