#pragma once
// The operating system's secret store, addressed by (service, account).
// It knows nothing about what the secrets are.
#include <string>

namespace beaconry {

enum class CredentialStatus {
  kOk,
  kNotFound,      // nothing stored under that address
  kUnavailable,   // no store in this process: nothing can be stored in it
  kLocked,        // the store is there but locked: its entries can be neither read nor changed
  kNotAnswering,  // the store did not answer within the time-out
  kFailed,        // the store answered with an error
};

struct CredentialOutcome {
  CredentialStatus status = CredentialStatus::kFailed;
  std::string value;  // the secret, for a successful read
  std::string error;  // the store's description of a failure; never contains the secret

  bool ok() const { return status == CredentialStatus::kOk; }
};

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;

  // Whether the store can be used now: kOk, kUnavailable, kLocked or
  // kNotAnswering. Answers within a few seconds at most.
  virtual CredentialOutcome availability() = 0;
  virtual CredentialOutcome store(const std::string& service, const std::string& account,
                                  const std::string& secret) = 0;
  // kNotFound only when the store was read and holds nothing there.
  virtual CredentialOutcome lookup(const std::string& service, const std::string& account) = 0;
  // kNotFound when there was nothing to delete.
  virtual CredentialOutcome remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace beaconry
