#pragma once
// What the server keeps: client tokens (hashed), stations, problem reports,
// releases and its own settings. SQLite by default; the interface is small so
// another engine can stand behind it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace beaconry::central {

struct TokenRecord {
  std::int64_t id = 0;
  std::string label;
  std::string machine_id;  // empty: any station of the deployment
  std::string created_at;
  bool revoked = false;
};

struct StationRecord {
  std::string machine_id;
  std::string owner;
  std::string hostname;
  std::string app_version;
  std::string profile;
  std::string title;
  std::string group;
  std::int64_t token_id = 0;
  std::string last_heartbeat;
  std::string first_seen;
};

struct ReportRecord {
  std::int64_t id = 0;
  std::string received_at;
  std::string machine_id;
  std::string body;  // JSON text, without the token
  bool done = false;
};

struct ReleaseRecord {
  std::string version;
  std::string file;
  std::string sha256;
  std::uint64_t size = 0;
  std::string signature;
  std::string uploaded_at;
  bool published = false;
};

class CentralStore {
 public:
  virtual ~CentralStore() = default;

  virtual std::int64_t add_token(const std::string& label, const std::string& machine_id,
                                 const std::string& secret_hash) = 0;
  virtual std::vector<TokenRecord> tokens() = 0;
  // The token whose secret hashes to `secret_hash`, revoked ones included.
  virtual std::optional<TokenRecord> token_by_hash(const std::string& secret_hash) = 0;
  virtual bool revoke_token(std::int64_t id) = 0;

  // Inserts or replaces the whole record.
  virtual void put_station(const StationRecord& station) = 0;
  virtual std::optional<StationRecord> station(const std::string& machine_id) = 0;
  virtual std::vector<StationRecord> stations() = 0;

  virtual std::int64_t add_report(const std::string& machine_id, const std::string& body,
                                  const std::string& received_at) = 0;
  virtual std::vector<ReportRecord> reports() = 0;  // newest first
  virtual std::optional<ReportRecord> report(std::int64_t id) = 0;
  virtual bool set_report_done(std::int64_t id, bool done) = 0;

  // Adds (or replaces one of the same version) and publishes it.
  virtual void add_release(const ReleaseRecord& release) = 0;
  virtual std::vector<ReleaseRecord> releases() = 0;  // newest first
  virtual std::optional<ReleaseRecord> published_release() = 0;
  virtual bool publish_release(const std::string& version) = 0;

  virtual std::optional<std::string> setting(const std::string& key) = 0;
  virtual void set_setting(const std::string& key, const std::string& value) = 0;
};

// One file, central.sqlite3, in `data_dir` (created when missing). Throws
// std::runtime_error when the database cannot be opened.
std::unique_ptr<CentralStore> open_sqlite_store(const std::filesystem::path& data_dir);

}  // namespace beaconry::central
