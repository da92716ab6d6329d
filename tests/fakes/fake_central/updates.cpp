#include "fake_central/updates.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <cstdio>

#include "fake_central/fake_central.h"

namespace beaconry::fakes {

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof(buf), "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

void FakeUpdates::install(httplib::Server& server, FakeCentral& central) {
  server.Get(R"(/updates/live/(.+))",
             [this, &central](const httplib::Request& req, httplib::Response& res) {
               central.record(req);
               const std::string name = req.matches[1];
               std::unique_lock lock(mutex_);
               if (name == "orvane-live-latest.json") {
                 if (manifest_.is_null()) {
                   res.status = 404;
                   return;
                 }
                 res.set_content(manifest_.dump(), "application/json");
                 return;
               }
               released_.wait_for(lock, std::chrono::seconds(60), [this] { return !held_; });
               const auto file = files_.find(name);
               if (file == files_.end()) {
                 res.status = 404;
                 return;
               }
               res.set_content(file->second, "application/octet-stream");
             });
}

void FakeUpdates::publish(const std::string& version, const std::string& file,
                          const std::string& bytes) {
  std::lock_guard lock(mutex_);
  files_[file] = bytes;
  manifest_ = {{"version", version},
               {"file", file},
               {"sha256", sha256_hex(bytes)},
               {"size", bytes.size()},
               {"releaseDate", "2026-12-01T00:00:00Z"},
               {"notes", "Fixes."}};
}

void FakeUpdates::set_manifest(const nlohmann::json& manifest) {
  std::lock_guard lock(mutex_);
  manifest_ = manifest;
}

void FakeUpdates::put_file(const std::string& file, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  files_[file] = bytes;
}

void FakeUpdates::hold_files(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  released_.notify_all();
}

nlohmann::json FakeUpdates::manifest() const {
  std::lock_guard lock(mutex_);
  return manifest_;
}

}  // namespace beaconry::fakes
