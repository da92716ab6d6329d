#pragma once
// This operating system's credential store.
#include <memory>

#include "platform/credential_backend.h"

namespace beaconry {

std::shared_ptr<CredentialBackend> make_system_credential_backend();

}  // namespace beaconry
