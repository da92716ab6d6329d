#include "platform/system_credentials.h"
#include "platform/windows/credential_manager_backend.h"

namespace beaconry {

std::shared_ptr<CredentialBackend> make_system_credential_backend() {
  return std::make_shared<CredentialManagerBackend>();
}

const char* system_credential_store_name() {
  return "Windows Credential Manager";
}

const char* system_credential_store_install_advice() {
  return "Sign in to Windows with your own user account: Windows Credential Manager keeps the "
         "keys for it.";
}

}  // namespace beaconry
