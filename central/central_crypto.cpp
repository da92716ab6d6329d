/*
 * Wraps OpenSSL for hashing, random hex, Base64, password storage and Ed25519 checks. Byte buffers
 * travel as std::string, and an empty string is how the file hash, the Base64 decoder and scrypt
 * report failure, so callers test for it before using a result. Password storage joins these
 * pieces into one text record, and checking a password splits that record and derives the key
 * again. A failing random generator throws instead, because an empty result there could pass for a
 * usable secret.
 */
#include "central_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace beaconry::central {

namespace {

// Writes the high four bits first, so the byte 0x3f becomes "3f".
std::string to_hex(const unsigned char* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0f];
  }
  return out;
}

// These costs apply to new hashes only; check_password reads them from the stored record, so
// changing them leaves existing records valid. scrypt needs about 128 * N * r bytes, here 16 MiB
// per call. kScryptLength is different: a stored key of another length is refused.
constexpr std::uint64_t kScryptN = 16384;
constexpr std::uint32_t kScryptR = 8;
constexpr std::uint32_t kScryptP = 1;
constexpr std::size_t kScryptLength = 32;

// n, r and p are taken by value because the parameter array stores pointers to them, which must
// stay valid until the derivation returns.
std::string scrypt(std::string_view password, std::string_view salt, std::uint64_t n,
                   std::uint32_t r, std::uint32_t p) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  if (kdf == nullptr)
    return {};
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can go before the null
  // check.
  EVP_KDF_free(kdf);
  if (context == nullptr)
    return {};
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_end()};
  std::string key(kScryptLength, '\0');
  const bool ok = EVP_KDF_derive(context, reinterpret_cast<unsigned char*>(key.data()), key.size(),
                                 params) == 1;
  EVP_KDF_CTX_free(context);
  return ok ? key : std::string();
}

// Keeps empty parts: "a$$b" gives three, and an empty text gives one empty part. The last part
// relies on substr cutting an overlong count at the end of the text.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos)
      return parts;
    start = end + 1;
  }
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return to_hex(digest, length);
}

std::string sha256_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return {};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return {};
  }
  std::vector<char> chunk(256 * 1024);
  bool ok = true;
  while (ok && in) {
    // The last read usually comes up short and sets the fail state, yet gcount still tells how
    // many bytes arrived, so they are hashed before the loop ends.
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = in.gcount();
    if (got > 0)
      ok = EVP_DigestUpdate(context, chunk.data(), static_cast<std::size_t>(got)) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Only reaching the end of the file counts as success; a read error in the middle would
  // otherwise give the hash of a truncated file. An empty file gets the hash of no bytes.
  ok = ok && in.eof() && EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  return ok ? to_hex(digest, length) : std::string();
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("the system's random generator failed");
  return to_hex(raw.data(), raw.size());
}

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte that the resize drops. For 16
  // bytes: 4 * (18 / 3) + 1 = 25 allocated, 24 kept.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string base64_decode(std::string_view text) {
  // Padded Base64 comes in groups of four characters. The upper bound also keeps the size within
  // the int that OpenSSL takes.
  if (text.empty() || text.size() % 4 != 0 || text.size() > (1u << 20))
    return {};
  std::string out(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0)
    return {};
  // A 16-byte salt arrives as 24 characters ending in "==": the decoder reports 18 bytes and the
  // two checks below bring that back to 16.
  std::size_t size = static_cast<std::size_t>(length);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.back() == '=')
    --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=')
    --size;
  out.resize(size);
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hash_password(std::string_view password) {
  std::string salt(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
    throw std::runtime_error("the system's random generator failed");
  const std::string key = scrypt(password, salt, kScryptN, kScryptR, kScryptP);
  if (key.empty())
    throw std::runtime_error("scrypt is not available");
  // Base64 never contains '$', so check_password can split the record into exactly six parts.
  return "scrypt$" + std::to_string(kScryptN) + "$" + std::to_string(kScryptR) + "$" +
         std::to_string(kScryptP) + "$" + base64_encode(salt) + "$" + base64_encode(key);
}

bool check_password(std::string_view password, std::string_view stored) {
  const auto parts = split(stored, '$');
  if (parts.size() != 6 || parts[0] != "scrypt")
    return false;
  try {
    // Text that is not a number throws and ends as false below. A minus sign wraps to a huge
    // value, which the bounds reject.
    const std::uint64_t n = std::stoull(parts[1]);
    const unsigned long r = std::stoul(parts[2]);
    const unsigned long p = std::stoul(parts[3]);
    // A stored hash is ours, but bound the work it can ask for anyway.
    if (n < 2 || n > (1u << 20) || r == 0 || r > 32 || p == 0 || p > 16)
      return false;
    const std::string salt = base64_decode(parts[4]);
    const std::string expected = base64_decode(parts[5]);
    if (salt.empty() || expected.size() != kScryptLength)
      return false;
    const std::string key =
        scrypt(password, salt, n, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(p));
    // scrypt returns an empty key when it refuses the parameters, such as an N that is not a power
    // of two.
    return !key.empty() && same_secret(key, expected);
  } catch (const std::exception&) {
    return false;
  }
}

std::string release_statement(std::string_view version, std::string_view file,
                              std::string_view sha256) {
  // The signature covers these exact bytes, so labels, order and the final newline must match what
  // was signed.
  return "orvane-beaconry update\nversion: " + std::string(version) +
         "\nfile: " + std::string(file) + "\nsha256: " + std::string(sha256) + "\n";
}

bool verify_ed25519(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
  const std::string raw_key = base64_decode(public_key);
  const std::string raw_signature = base64_decode(signature);
  // Ed25519 fixes both sizes, 32 bytes for the key and 64 for the signature, which is 44 and 88
  // characters in Base64.
  if (raw_key.size() != 32 || raw_signature.size() != 64)
    return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw_key.data()),
      raw_key.size());
  if (key == nullptr)
    return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest is named and the message goes in with a single call
  // rather than in updates.
  const bool ok =
      context != nullptr && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(raw_signature.data()),
                       raw_signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace beaconry::central
