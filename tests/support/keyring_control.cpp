#include "support/keyring_control.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

namespace beaconry::testing {

namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

std::string take(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr)
    g_error_free(error);
  return text;
}

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* args, std::string& failure) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kSecrets, path, interface, method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr)
    failure = std::string(method) + ": " + take(error);
  return reply;
}

}  // namespace

std::string lock_login_keyring() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr)
    return take(error);
  std::string failure;
  const char* paths[] = {kLogin, nullptr};
  GVariant* reply = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                         g_variant_new("(^ao)", paths), failure);
  if (reply != nullptr)
    g_variant_unref(reply);
  g_object_unref(bus);
  return failure;
}

// gnome-keyring's own interface for unlocking with a known password; the
// standard Unlock would need a prompt. The password travels in a "plain"
// session opened on the same connection.
std::string unlock_login_keyring(const std::string& password) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr)
    return take(error);
  std::string failure;
  GVariant* session =
      call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
           g_variant_new("(sv)", "plain", g_variant_new_string("")), failure);
  if (session != nullptr) {
    GVariant* output = nullptr;
    const char* session_path = nullptr;
    g_variant_get(session, "(v&o)", &output, &session_path);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session_path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
        "text/plain");
    GVariant* reply =
        call(bus, "/org/freedesktop/secrets",
             "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
             "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, secret), failure);
    if (reply != nullptr)
      g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(session);
  }
  g_object_unref(bus);
  return failure;
}

int keyring_daemon_pid() {
  const char* pid = std::getenv("ORVANE_TEST_KEYRING_PID");
  return pid != nullptr ? std::atoi(pid) : 0;
}

}  // namespace beaconry::testing
