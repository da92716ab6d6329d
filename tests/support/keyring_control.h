#pragma once
// Locks and unlocks the login keyring of the GNOME Keyring that
// tests/with_keyring.sh started, without a password dialog, and freezes its
// daemon to play a keyring that stops answering.
#include <string>

namespace beaconry::testing {

inline constexpr const char* kTestKeyringPassword = "beaconry-test";

// Each returns an empty text on success, else what went wrong.
std::string lock_login_keyring();
std::string unlock_login_keyring(const std::string& password = kTestKeyringPassword);
// The daemon's process id as with_keyring.sh exported it, or 0.
int keyring_daemon_pid();

}  // namespace beaconry::testing
