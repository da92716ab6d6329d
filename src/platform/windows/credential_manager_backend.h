#pragma once
// Windows Credential Manager: one generic credential per (service, account),
// its target "<service>/<account>", the secret as the UTF-8 blob, kept on
// this computer for this user.
#include <cstddef>
#include <string>

#include "platform/credential_backend.h"

namespace beaconry {

// The most a credential's blob may hold (CRED_MAX_CREDENTIAL_BLOB_SIZE).
inline constexpr std::size_t kCredentialManagerMaxSecretBytes = 5 * 512;

class CredentialManagerBackend : public CredentialBackend {
 public:
  CredentialOutcome availability() override;
  CredentialOutcome store(const std::string& service, const std::string& account,
                          const std::string& secret) override;
  CredentialOutcome lookup(const std::string& service, const std::string& account) override;
  CredentialOutcome remove(const std::string& service, const std::string& account) override;
};

}  // namespace beaconry
