#pragma once
// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
// Every call runs on a worker bounded by a watchdog: a keyring that waits for
// a password dialog, or hangs, reports the store not answering instead of
// blocking the caller.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/credential_backend.h"

namespace beaconry {

class SecretServiceBackend : public CredentialBackend {
 public:
  explicit SecretServiceBackend(std::chrono::milliseconds watchdog = std::chrono::seconds(4));

  CredentialOutcome availability() override;
  CredentialOutcome store(const std::string& service, const std::string& account,
                          const std::string& secret) override;
  CredentialOutcome lookup(const std::string& service, const std::string& account) override;
  CredentialOutcome remove(const std::string& service, const std::string& account) override;

 private:
  template <typename Call>
  CredentialOutcome bounded(Call call);

  std::chrono::milliseconds watchdog_;
  // Calls the watchdog gave up on that have not returned yet; while one is
  // stuck, later calls answer "not answering" at once instead of piling up.
  std::shared_ptr<std::atomic<int>> stuck_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace beaconry
