#include "config/credential_manager.h"

#include "config/text_utils.h"

namespace beaconry {

CredentialManager::CredentialManager(std::shared_ptr<CredentialBackend> backend)
    : backend_(std::move(backend)) {}

bool CredentialManager::is_available() const {
  return backend_ && backend_->is_available();
}

std::string CredentialManager::_secret_name(std::string_view profile_name,
                                            std::string_view platform,
                                            std::string_view field_name) {
  std::string profile = to_lower_ascii(trim(profile_name));
  if (profile.empty())
    profile = "default";
  return profile + ":" + to_lower_ascii(trim(platform)) + ":" + std::string(field_name);
}

CredentialResult CredentialManager::set_stream_key(std::string_view profile_name,
                                                   std::string_view platform,
                                                   std::string_view stream_key) const {
  if (!is_available())
    return _result(false, CREDENTIALS_NOT_INSTALLED_SAVE);
  const std::string key = trim(stream_key);
  if (key.empty())
    return _result(false, "Stream key is required.");
  const CredentialOutcome outcome =
      backend_->store(SERVICE_NAME, _secret_name(profile_name, platform, "stream_key"), key);
  if (!outcome.ok())
    return _result(false, "Could not save credentials: " + outcome.error);
  return _result(true, "Saved " + std::string(platform) + " stream key locally.");
}

std::optional<std::string> CredentialManager::get_stream_key(std::string_view profile_name,
                                                             std::string_view platform) const {
  if (!backend_)
    return std::nullopt;
  CredentialOutcome outcome =
      backend_->lookup(SERVICE_NAME, _secret_name(profile_name, platform, "stream_key"));
  if (!outcome.ok())
    return std::nullopt;
  return std::move(outcome.value);
}

bool CredentialManager::has_stream_credentials(std::string_view profile_name,
                                               std::string_view platform) const {
  const auto key = get_stream_key(profile_name, platform);
  return key && !key->empty();
}

CredentialResult CredentialManager::clear_stream_credentials(std::string_view profile_name,
                                                             std::string_view platform) const {
  if (!is_available())
    return _result(false, CREDENTIALS_NOT_INSTALLED);
  bool removed_any = false;
  // server_url entries come from earlier versions that kept it as a secret.
  for (const char* field : {"server_url", "stream_key"}) {
    const CredentialOutcome outcome =
        backend_->remove(SERVICE_NAME, _secret_name(profile_name, platform, field));
    removed_any = removed_any || outcome.ok();
  }
  const std::string label(platform);
  if (removed_any)
    return _result(true, "Cleared " + label + " stream credentials.");
  return _result(true, "No " + label + " stream credentials were stored.");
}

CredentialResult CredentialManager::set_secret(const std::string& secret_name,
                                               const std::string& value) const {
  if (!is_available())
    return _result(false, CREDENTIALS_NOT_INSTALLED_SAVE);
  const CredentialOutcome outcome = backend_->store(SERVICE_NAME, secret_name, value);
  if (!outcome.ok())
    return _result(false, "Could not save secret: " + outcome.error);
  return _result(true, "Secret saved locally.");
}

std::optional<std::string> CredentialManager::get_secret(const std::string& secret_name) const {
  if (!backend_)
    return std::nullopt;
  CredentialOutcome outcome = backend_->lookup(SERVICE_NAME, secret_name);
  if (!outcome.ok())
    return std::nullopt;
  return std::move(outcome.value);
}

CredentialResult CredentialManager::delete_secret(const std::string& secret_name) const {
  if (!is_available())
    return _result(false, CREDENTIALS_NOT_INSTALLED);
  const CredentialOutcome outcome = backend_->remove(SERVICE_NAME, secret_name);
  if (outcome.ok())
    return _result(true, "Secret removed.");
  return _result(true, "No local secret was stored.");
}

}  // namespace beaconry
