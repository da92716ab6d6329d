#pragma once
// Hashing, random secrets and signatures the server needs, over OpenSSL.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace beaconry::central {

std::string sha256_hex(std::string_view bytes);
// Empty when the file cannot be read.
std::string sha256_file(const std::filesystem::path& path);
// `bytes` random bytes from the system's generator, as lower-case hex.
std::string random_hex(std::size_t bytes);
std::string base64_encode(std::string_view bytes);
// Empty when `text` is not Base64.
std::string base64_decode(std::string_view text);
// Constant time over equal lengths.
bool same_secret(std::string_view a, std::string_view b);

// "scrypt$N$r$p$salt$hash" with Base64 salt and hash.
std::string hash_password(std::string_view password);
bool check_password(std::string_view password, std::string_view stored);

// The statement a release's Ed25519 signature covers (what scripts/sign-release signs).
std::string release_statement(std::string_view version, std::string_view file,
                              std::string_view sha256);
// `public_key`: Base64 of the raw 32 bytes; `signature`: Base64.
bool verify_ed25519(std::string_view public_key, std::string_view message,
                    std::string_view signature);

}  // namespace beaconry::central
