#include "platform/linux/secret_service_backend.h"
#include "platform/system_credentials.h"

namespace beaconry {

std::shared_ptr<CredentialBackend> make_system_credential_backend() {
  return std::make_shared<SecretServiceBackend>();
}

}  // namespace beaconry
