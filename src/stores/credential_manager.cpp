#include "stores/credential_manager.h"

#include "foundation/text_utils.h"
#include "model/platform_ids.h"

namespace beaconry {

namespace {

// "<prefix>: <clause>." for our own clauses; the store's error text is
// passed on as it came.
std::string sentence(const std::string& prefix, const CredentialOutcome& outcome) {
  const std::string text = prefix + ": " + CredentialManager::_problem(outcome);
  return outcome.status == CredentialStatus::kFailed ? text : text + ".";
}

// The store cannot be used for this call and must not be taken as empty.
bool refused(CredentialStatus status) {
  return status == CredentialStatus::kLocked || status == CredentialStatus::kNotAnswering ||
         status == CredentialStatus::kFailed;
}

}  // namespace

CredentialManager::CredentialManager(std::shared_ptr<CredentialBackend> backend)
    : backend_(std::move(backend)) {}

CredentialOutcome CredentialManager::availability() const {
  if (!backend_)
    return {CredentialStatus::kUnavailable, {}, {}};
  return backend_->availability();
}

bool CredentialManager::is_available() const {
  const CredentialStatus status = availability().status;
  return status == CredentialStatus::kOk || status == CredentialStatus::kLocked;
}

std::string CredentialManager::_secret_name(std::string_view profile_name,
                                            std::string_view platform,
                                            std::string_view field_name) {
  std::string profile = to_lower_ascii(trim(profile_name));
  if (profile.empty())
    profile = "default";
  return profile + ":" + to_lower_ascii(trim(platform)) + ":" + std::string(field_name);
}

std::string CredentialManager::_problem(const CredentialOutcome& outcome) {
  switch (outcome.status) {
    case CredentialStatus::kLocked:
      return "the keyring is locked; unlock it and try again";
    case CredentialStatus::kNotAnswering:
      return "the keyring is not answering (" + outcome.error + "); check that " +
             CREDENTIALS_STORE_NAME + " is running and not waiting for a password, then try again";
    default:
      return outcome.error.empty() ? "the keyring answered with an error" : outcome.error;
  }
}

SecretRead CredentialManager::read(const std::string& account) const {
  SecretRead found;
  if (!backend_)
    return found;
  CredentialOutcome outcome = backend_->lookup(SERVICE_NAME, account);
  if (outcome.ok()) {
    found.value = std::move(outcome.value);
  } else if (refused(outcome.status)) {
    found.problem = _problem(outcome);
    found.reason = outcome.status == CredentialStatus::kLocked ? CREDENTIALS_LOCKED_REASON
                   : outcome.status == CredentialStatus::kNotAnswering
                       ? CREDENTIALS_NOT_ANSWERING_REASON
                       : CREDENTIALS_UNREADABLE_REASON;
  }
  // kNotFound, and a store that is not installed at all: nothing stored.
  return found;
}

CredentialResult CredentialManager::set_stream_key(std::string_view profile_name,
                                                   std::string_view platform,
                                                   std::string_view stream_key) const {
  const CredentialOutcome ready = availability();
  if (ready.status == CredentialStatus::kUnavailable)
    return _result(false, CREDENTIALS_NOT_INSTALLED_SAVE);
  const std::string key = trim(stream_key);
  if (key.empty())
    return _result(false, "Stream key is required.");
  if (!ready.ok())
    return _result(false, sentence("Could not save credentials", ready));
  const CredentialOutcome outcome =
      backend_->store(SERVICE_NAME, _secret_name(profile_name, platform, "stream_key"), key);
  if (!outcome.ok())
    return _result(false, sentence("Could not save credentials", outcome));
  return _result(true, "Saved " + platform_display_name(platform) + " stream key locally.");
}

std::optional<std::string> CredentialManager::get_stream_key(std::string_view profile_name,
                                                             std::string_view platform) const {
  return read_stream_key(profile_name, platform).value;
}

SecretRead CredentialManager::read_stream_key(std::string_view profile_name,
                                              std::string_view platform) const {
  return read(_secret_name(profile_name, platform, "stream_key"));
}

bool CredentialManager::has_stream_credentials(std::string_view profile_name,
                                               std::string_view platform) const {
  const auto key = get_stream_key(profile_name, platform);
  return key && !key->empty();
}

CredentialResult CredentialManager::clear_stream_credentials(std::string_view profile_name,
                                                             std::string_view platform) const {
  const std::string label = platform_display_name(platform);
  const std::string failed = "Could not clear " + label + " stream credentials";
  const CredentialOutcome ready = availability();
  if (ready.status == CredentialStatus::kUnavailable)
    return _result(false, CREDENTIALS_NOT_INSTALLED);
  // A locked keyring answers "nothing there": it must not be told as "none were stored".
  if (!ready.ok())
    return _result(false, sentence(failed, ready));
  bool removed_any = false;
  // server_url entries come from earlier versions that kept it as a secret.
  for (const char* field : {"server_url", "stream_key"}) {
    const CredentialOutcome outcome =
        backend_->remove(SERVICE_NAME, _secret_name(profile_name, platform, field));
    if (refused(outcome.status))
      return _result(false, sentence(failed, outcome));
    removed_any = removed_any || outcome.ok();
  }
  if (removed_any)
    return _result(true, "Cleared " + label + " stream credentials.");
  return _result(true, "No " + label + " stream credentials were stored.");
}

CredentialResult CredentialManager::set_secret(const std::string& secret_name,
                                               const std::string& value) const {
  const CredentialOutcome ready = availability();
  if (ready.status == CredentialStatus::kUnavailable)
    return _result(false, CREDENTIALS_NOT_INSTALLED_SAVE);
  if (!ready.ok())
    return _result(false, sentence("Could not save secret", ready));
  const CredentialOutcome outcome = backend_->store(SERVICE_NAME, secret_name, value);
  if (!outcome.ok())
    return _result(false, sentence("Could not save secret", outcome));
  return _result(true, "Secret saved locally.");
}

std::optional<std::string> CredentialManager::get_secret(const std::string& secret_name) const {
  return read_secret(secret_name).value;
}

SecretRead CredentialManager::read_secret(const std::string& secret_name) const {
  return read(secret_name);
}

CredentialResult CredentialManager::delete_secret(const std::string& secret_name) const {
  const CredentialOutcome ready = availability();
  if (ready.status == CredentialStatus::kUnavailable)
    return _result(false, CREDENTIALS_NOT_INSTALLED);
  if (!ready.ok())
    return _result(false, sentence("Could not remove secret", ready));
  const CredentialOutcome outcome = backend_->remove(SERVICE_NAME, secret_name);
  if (outcome.ok())
    return _result(true, "Secret removed.");
  if (refused(outcome.status))
    return _result(false, sentence("Could not remove secret", outcome));
  return _result(true, "No local secret was stored.");
}

}  // namespace beaconry
