#include "platform/windows/credential_manager_backend.h"

#include <windows.h>

#include <wincred.h>

#include "platform/windows/windows_text.h"

namespace beaconry {

namespace {

std::wstring credential_target(const std::string& service, const std::string& account) {
  return windows::to_wide(service + "/" + account);
}

CredentialOutcome credential_failure(CredentialStatus status, const std::string& what,
                                     DWORD error) {
  CredentialOutcome outcome;
  outcome.status = status;
  outcome.error = what + ": " + windows::error_text(error);
  return outcome;
}

}  // namespace

CredentialOutcome CredentialManagerBackend::availability() {
  // Every interactive logon has a credential set; a service logon or a
  // profile that is not loaded has none.
  DWORD persist[CRED_TYPE_MAXIMUM] = {};
  if (!::CredGetSessionTypes(CRED_TYPE_MAXIMUM, persist))
    return credential_failure(CredentialStatus::kUnavailable,
                              "Windows Credential Manager cannot be reached", ::GetLastError());
  CredentialOutcome outcome;
  if (persist[CRED_TYPE_GENERIC] == CRED_PERSIST_NONE) {
    outcome.status = CredentialStatus::kUnavailable;
    outcome.error = "Windows Credential Manager keeps no credentials for this logon session";
    return outcome;
  }
  outcome.status = CredentialStatus::kOk;
  return outcome;
}

CredentialOutcome CredentialManagerBackend::store(const std::string& service,
                                                  const std::string& account,
                                                  const std::string& secret) {
  CredentialOutcome outcome;
  if (secret.size() > kCredentialManagerMaxSecretBytes) {
    outcome.status = CredentialStatus::kFailed;
    outcome.error = "The secret is " + std::to_string(secret.size()) +
                    " bytes long; Windows Credential Manager keeps at most " +
                    std::to_string(kCredentialManagerMaxSecretBytes) + " bytes.";
    return outcome;
  }
  std::wstring target = credential_target(service, account);
  std::wstring user = windows::to_wide(account);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
  credential.CredentialBlob =
      reinterpret_cast<LPBYTE>(const_cast<char*>(secret.empty() ? "" : secret.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!::CredWriteW(&credential, 0))
    return credential_failure(CredentialStatus::kFailed, "Windows Credential Manager refused it",
                              ::GetLastError());
  outcome.status = CredentialStatus::kOk;
  return outcome;
}

CredentialOutcome CredentialManagerBackend::lookup(const std::string& service,
                                                   const std::string& account) {
  PCREDENTIALW found = nullptr;
  const std::wstring target = credential_target(service, account);
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_FOUND) {
      CredentialOutcome outcome;
      outcome.status = CredentialStatus::kNotFound;
      return outcome;
    }
    return credential_failure(CredentialStatus::kFailed, "Windows Credential Manager", error);
  }
  CredentialOutcome outcome;
  outcome.status = CredentialStatus::kOk;
  if (found->CredentialBlob != nullptr)
    outcome.value.assign(reinterpret_cast<const char*>(found->CredentialBlob),
                         found->CredentialBlobSize);
  ::SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
  ::CredFree(found);
  return outcome;
}

CredentialOutcome CredentialManagerBackend::remove(const std::string& service,
                                                   const std::string& account) {
  const std::wstring target = credential_target(service, account);
  CredentialOutcome outcome;
  if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_FOUND) {
      outcome.status = CredentialStatus::kNotFound;
      return outcome;
    }
    return credential_failure(CredentialStatus::kFailed, "Windows Credential Manager", error);
  }
  outcome.status = CredentialStatus::kOk;
  return outcome;
}

}  // namespace beaconry
