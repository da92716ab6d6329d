/*
 * Keeps the server's tokens, stations, reports, releases and settings in one SQLite database
 * behind the CentralStore interface. Each public method locks one mutex, prepares a Statement on
 * the shared connection, binds its values, steps it and turns the rows into records. The statement
 * is declared after the lock, so it is finalized before the mutex is released. Which release is
 * published is not a column of its table but the "published_release" setting, so release reads
 * consult both. SQLite failures while preparing or stepping surface as std::runtime_error.
 */
#include <sqlite3.h>

#include <mutex>
#include <stdexcept>

#include "central_store.h"

namespace beaconry::central {

namespace {

// One prepared statement, reset and cleared after each use.
class Statement {
 public:
  // Prepares the SQL at once, so a syntax error or a missing table throws here and not at the
  // first step. The message has to be read from the connection before another call on it replaces
  // the text.
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, while the result columns read by text() and integer() are
  // numbered from 0. Returning the statement lets the binds be chained.
  Statement& bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the string may be a
    // temporary. The length is passed explicitly, so an embedded zero byte does not cut the value
    // short.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  // True while a row is there.
  bool step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
      return true;
    // SQLITE_DONE is the normal end of the rows; other codes, such as a broken UNIQUE constraint
    // or a lock held past the busy timeout, become exceptions.
    if (rc != SQLITE_DONE)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
    return false;
  }
  // For statements that return no rows: a single step carries out the whole change.
  void run() {
    step();
    done();
  }
  // The reset ends the execution and so lets go of its read or write on the database; clearing
  // sets the parameters back to NULL.
  void done() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  std::string text(int column) const {
    // The pointer belongs to SQLite and lasts only until the next step, reset or finalize, hence
    // the copy. sqlite3_column_text comes before sqlite3_column_bytes so that the length is that
    // of the UTF-8 text. SQL NULL becomes an empty string.
    const auto* data = sqlite3_column_text(statement_, column);
    return data == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(data),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// The column order here is the one station_row reads by index; change the two together. The column
// is called grp because GROUP is an SQL keyword.
const std::string kStationSelect =
    "SELECT machine_id, owner, hostname, app_version, profile, title, grp, token_id, "
    "last_heartbeat, first_seen FROM stations";
// release_row depends on this order. The seq column is used for sorting only and never leaves the
// store.
const std::string kReleaseSelect =
    "SELECT version, file, sha256, size, signature, uploaded_at FROM releases";

// Runs at each opening, and IF NOT EXISTS leaves existing tables as they are. A column added here
// therefore does not reach a database that already has the table. AUTOINCREMENT keeps the ids of
// deleted rows from being used again.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tokens (
  id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT NOT NULL, machine_id TEXT NOT NULL,
  secret_hash TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS stations (
  machine_id TEXT PRIMARY KEY, owner TEXT, hostname TEXT, app_version TEXT, profile TEXT,
  title TEXT, grp TEXT, token_id INTEGER, last_heartbeat TEXT, first_seen TEXT);
CREATE TABLE IF NOT EXISTS reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL, machine_id TEXT NOT NULL,
  body TEXT NOT NULL, done INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS releases (
  version TEXT PRIMARY KEY, file TEXT NOT NULL, sha256 TEXT NOT NULL, size INTEGER NOT NULL,
  signature TEXT NOT NULL, uploaded_at TEXT NOT NULL, seq INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

// The store's only implementation here. Public methods take mutex_, which is not recursive, so
// they must not call one another; shared work goes through the helpers ending in _locked.
class SqliteStore final : public CentralStore {
 public:
  explicit SqliteStore(const std::filesystem::path& data_dir) {
    std::filesystem::create_directories(data_dir);
    const std::string file = (data_dir / "central.sqlite3").string();
    // NOMUTEX turns off SQLite's own locking of the connection, which makes mutex_ the only thing
    // that keeps the threads apart.
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      // A failed open usually still hands back a handle that must be closed; closing a null one
      // does nothing. The message is copied first because it belongs to the handle.
      sqlite3_close(db_);
      throw std::runtime_error("Cannot open " + file + ": " + why);
    }
    // Another process can hold the database, for example a --new-token run beside the server.
    // Statements then wait up to 5 seconds before they fail as busy.
    sqlite3_busy_timeout(db_, 5000);
    // In write-ahead mode readers and a writer do not block each other. With synchronous=NORMAL a
    // power cut can lose the latest commits but does not corrupt the database.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec(kSchema);
  }
  ~SqliteStore() override { sqlite3_close(db_); }

  std::int64_t add_token(const std::string& label, const std::string& machine_id,
                         const std::string& secret_hash) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO tokens (label, machine_id, secret_hash, created_at) "
                "VALUES (?, ?, ?, strftime('%Y-%m-%dT%H:%M:%SZ','now'))");
    s.bind(1, label).bind(2, machine_id).bind(3, secret_hash).run();
    // The row id is a property of the connection, so it has to be read under the same lock as the
    // insert or another thread's insert could change it.
    return sqlite3_last_insert_rowid(db_);
  }
  std::vector<TokenRecord> tokens() override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id, label, machine_id, created_at, revoked FROM tokens ORDER BY id");
    std::vector<TokenRecord> out;
    while (s.step())
      out.push_back(token_row(s));
    return out;
  }
  std::optional<TokenRecord> token_by_hash(const std::string& secret_hash) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT id, label, machine_id, created_at, revoked FROM tokens "
                "WHERE secret_hash = ?");
    s.bind(1, secret_hash);
    if (!s.step())
      return std::nullopt;
    return token_row(s);
  }
  bool revoke_token(std::int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE tokens SET revoked = 1 WHERE id = ?");
    s.bind(1, id).run();
    // Counts the rows the WHERE matched, so revoking an already revoked token still returns true;
    // false means that the id does not exist.
    return sqlite3_changes(db_) > 0;
  }

  // The old row is deleted and a new one written, so fields left empty in the record erase what
  // was stored. To change one field, load the record first and put it back whole, first_seen
  // included.
  void put_station(const StationRecord& r) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT OR REPLACE INTO stations (machine_id, owner, hostname, app_version, "
                "profile, title, grp, token_id, last_heartbeat, first_seen) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, r.machine_id)
        .bind(2, r.owner)
        .bind(3, r.hostname)
        .bind(4, r.app_version)
        .bind(5, r.profile)
        .bind(6, r.title)
        .bind(7, r.group)
        .bind(8, r.token_id)
        .bind(9, r.last_heartbeat)
        .bind(10, r.first_seen)
        .run();
  }
  std::optional<StationRecord> station(const std::string& machine_id) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, kStationSelect + " WHERE machine_id = ?");
    s.bind(1, machine_id);
    if (!s.step())
      return std::nullopt;
    return station_row(s);
  }
  std::vector<StationRecord> stations() override {
    std::lock_guard lock(mutex_);
    Statement s(db_, kStationSelect + " ORDER BY machine_id");
    std::vector<StationRecord> out;
    while (s.step())
      out.push_back(station_row(s));
    return out;
  }

  std::int64_t add_report(const std::string& machine_id, const std::string& body,
                          const std::string& received_at) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO reports (received_at, machine_id, body) VALUES (?, ?, ?)");
    s.bind(1, received_at).bind(2, machine_id).bind(3, body).run();
    return sqlite3_last_insert_rowid(db_);
  }
  std::vector<ReportRecord> reports() override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT id, received_at, machine_id, body, done FROM reports ORDER BY id DESC");
    // Loads the full body of each report, not a summary.
    std::vector<ReportRecord> out;
    while (s.step())
      out.push_back(report_row(s));
    return out;
  }
  std::optional<ReportRecord> report(std::int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id, received_at, machine_id, body, done FROM reports WHERE id = ?");
    s.bind(1, id);
    if (!s.step())
      return std::nullopt;
    return report_row(s);
  }
  bool set_report_done(std::int64_t id, bool done) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE reports SET done = ? WHERE id = ?");
    s.bind(1, static_cast<std::int64_t>(done ? 1 : 0)).bind(2, id).run();
    return sqlite3_changes(db_) > 0;
  }

  // The new row's seq is one above the highest present. With releases at seq 1, 2 and 3, adding
  // the version at 1 again moves it to 4, and it is then listed as the newest.
  void add_release(const ReleaseRecord& r) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT OR REPLACE INTO releases (version, file, sha256, size, signature, "
                "uploaded_at, seq) VALUES (?, ?, ?, ?, ?, ?, "
                "(SELECT COALESCE(MAX(seq), 0) + 1 FROM releases))");
    s.bind(1, r.version)
        .bind(2, r.file)
        .bind(3, r.sha256)
        .bind(4, static_cast<std::int64_t>(r.size))
        .bind(5, r.signature)
        .bind(6, r.uploaded_at)
        .run();
    set_setting_locked("published_release", r.version);
  }
  std::vector<ReleaseRecord> releases() override {
    std::lock_guard lock(mutex_);
    // Read once before the loop and compared with each row. With no setting the empty string marks
    // a release published only if its version is empty.
    const std::string published = setting_locked("published_release").value_or("");
    Statement s(db_, kReleaseSelect + " ORDER BY seq DESC");
    std::vector<ReleaseRecord> out;
    while (s.step())
      out.push_back(release_row(s, published));
    return out;
  }
  std::optional<ReleaseRecord> published_release() override {
    std::lock_guard lock(mutex_);
    // Two cases give no release: nothing was ever published, or the setting names a version that
    // has no row.
    const auto published = setting_locked("published_release");
    if (!published)
      return std::nullopt;
    Statement s(db_, kReleaseSelect + " WHERE version = ?");
    s.bind(1, *published);
    if (!s.step())
      return std::nullopt;
    return release_row(s, *published);
  }
  bool publish_release(const std::string& version) override {
    std::lock_guard lock(mutex_);
    // Checks that the version exists before the setting is changed, so an unknown version leaves
    // the current release published.
    Statement s(db_, "SELECT 1 FROM releases WHERE version = ?");
    s.bind(1, version);
    if (!s.step())
      return false;
    // Ends the SELECT, which would otherwise keep its read open while the setting is written.
    s.done();
    set_setting_locked("published_release", version);
    return true;
  }

  std::optional<std::string> setting(const std::string& key) override {
    std::lock_guard lock(mutex_);
    return setting_locked(key);
  }
  void set_setting(const std::string& key, const std::string& value) override {
    std::lock_guard lock(mutex_);
    set_setting_locked(key, value);
  }

 private:
  // For SQL without parameters; unlike Statement it can run several statements in one string, as
  // kSchema needs.
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      // SQLite allocates the message, so it is copied and then released with sqlite3_free before
      // throwing.
      const std::string why = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("SQLite: " + why);
    }
  }
  // The caller must hold mutex_; locking again here would deadlock.
  std::optional<std::string> setting_locked(const std::string& key) {
    Statement s(db_, "SELECT value FROM settings WHERE key = ?");
    s.bind(1, key);
    if (!s.step())
      return std::nullopt;
    return s.text(0);
  }
  void set_setting_locked(const std::string& key, const std::string& value) {
    Statement s(db_, "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
    s.bind(1, key).bind(2, value).run();
  }
  // The row helpers read columns by position, in the order of the SELECT that made the statement,
  // and need a step() that has just returned true.
  static TokenRecord token_row(const Statement& s) {
    return {s.integer(0), s.text(1), s.text(2), s.text(3), s.integer(4) != 0};
  }
  static StationRecord station_row(const Statement& s) {
    return {s.text(0), s.text(1), s.text(2),    s.text(3), s.text(4),
            s.text(5), s.text(6), s.integer(7), s.text(8), s.text(9)};
  }
  static ReportRecord report_row(const Statement& s) {
    return {s.integer(0), s.text(1), s.text(2), s.text(3), s.integer(4) != 0};
  }
  // published is not stored in the row: it is true when the version equals the one in the setting,
  // so at most one release carries it.
  static ReleaseRecord release_row(const Statement& s, const std::string& published) {
    return {s.text(0),
            s.text(1),
            s.text(2),
            static_cast<std::uint64_t>(s.integer(3)),
            s.text(4),
            s.text(5),
            s.text(0) == published};
  }

  std::mutex mutex_;  // one connection, used from every loop thread
  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<CentralStore> open_sqlite_store(const std::filesystem::path& data_dir) {
  return std::make_unique<SqliteStore>(data_dir);
}

}  // namespace beaconry::central
