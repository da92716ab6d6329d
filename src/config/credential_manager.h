#pragma once
// Stream keys and platform secrets in the operating system's credential
// store. Writes and deletes return an action result; reads return the value
// or nothing, so a missing store never stops a live workflow. Nothing here is
// ever logged.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/action_result.h"
#include "platform/credential_backend.h"

namespace beaconry {

inline constexpr const char* SERVICE_NAME = "Orvane Beaconry";

// The two texts for a missing store. The first names this platform's way of
// installing one.
#ifdef _WIN32
inline constexpr const char* CREDENTIALS_NOT_INSTALLED_SAVE =
    "Credential storage is not installed. Run install_and_run.bat.";
#else
inline constexpr const char* CREDENTIALS_NOT_INSTALLED_SAVE =
    "Credential storage is not installed. Install and unlock GNOME Keyring.";
#endif
inline constexpr const char* CREDENTIALS_NOT_INSTALLED = "Credential storage is not installed.";

// {"ok", "message"}.
using CredentialResult = ActionResult;

class CredentialManager {
 public:
  explicit CredentialManager(std::shared_ptr<CredentialBackend> backend);

  bool is_available() const;

  CredentialResult set_stream_key(std::string_view profile_name, std::string_view platform,
                                  std::string_view stream_key) const;
  std::optional<std::string> get_stream_key(std::string_view profile_name,
                                            std::string_view platform) const;
  bool has_stream_credentials(std::string_view profile_name, std::string_view platform) const;
  CredentialResult clear_stream_credentials(std::string_view profile_name,
                                            std::string_view platform) const;

  CredentialResult set_secret(const std::string& secret_name, const std::string& value) const;
  std::optional<std::string> get_secret(const std::string& secret_name) const;
  CredentialResult delete_secret(const std::string& secret_name) const;

  // "<profile>:<platform>:<field>": profile and platform trimmed and
  // lower-cased, an empty profile filed as "default".
  static std::string _secret_name(std::string_view profile_name, std::string_view platform,
                                  std::string_view field_name);

 private:
  std::shared_ptr<CredentialBackend> backend_;
};

}  // namespace beaconry
