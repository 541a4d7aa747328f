#include "db/db.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "db/backup.h"
#include "db/damage.h"
#include "db/migrations.h"
#include "db/writer_wait.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/private_file.h"

namespace tarnix::db {

namespace {

constexpr std::string_view kTarget = "tarnix_lib::db";

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;
// SQLite's words for a file whose pages do not fit together.
constexpr const char* kDamagedText = "database disk image is malformed";

// The path in double quotes with quotes and backslashes escaped.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// True when the database has no user table yet: a new file, or one that
// was emptied (a 0-byte tarnix.db opens as an empty database).
bool has_no_user_tables(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
  if (!stmt) return false;
  auto row = stmt->step();
  return row && *row && stmt->int64(0).value_or(1) == 0;
}

// Puts the file in WAL mode. Switching a new file takes an exclusive lock,
// and SQLite answers "database is locked" at once, without its busy
// handler, while another process reads the file meanwhile (two first starts
// at once): the switch is tried again for as long as the busy time-out.
SqlResult<void> enter_wal(Connection& conn) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto done = conn.exec("PRAGMA journal_mode=WAL;");
    if (done || done.error().primary() != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= deadline) {
      return done;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The connection as every user of the file opens it: busy time-out, WAL,
// foreign keys, page cache.
DbResult<Connection> open_configured(const std::filesystem::path& path) {
  // The database is the user's alone from its creation: SQLite gives the
  // -wal and -shm files it makes the mode of the database file. Files an
  // older version left open to others are made private; a link in the
  // database's place is refused.
  // A file that cannot be made here (a missing directory, say) is left to
  // SQLite's open to report in its own words.
  if (const int err = private_file::prepare_file(path);
      err == ELOOP || err == EISDIR || err == ENXIO) {
    return tl::unexpected(DbError(
        SqliteError{SQLITE_CANTOPEN, "unable to open database file: " + os_error::text(err)}));
  }
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    // Absent is fine; one that cannot be tightened is SQLite's to judge.
    (void)private_file::tighten_path(path.native() + companion, private_file::kFileMode);
  }
  backup::make_backups_private(path.parent_path() / kBackupDirName);

  TARNIX_TRY(Connection conn, Connection::open(path.native(), kOpenFlags));
  if (int rc = sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs); rc != SQLITE_OK) {
    return tl::unexpected(DbError(conn.last_error(rc)));
  }
  TARNIX_CHECK(enter_wal(conn));
  // The last connection to close leaves the WAL as it is. A commit that
  // waited for the disk is durable in the WAL already; copying it into the
  // database file at every close (and deleting the WAL) cost two syncs, and
  // the next process's first commit two more to start a new WAL. The WAL is
  // copied over when it reaches SQLite's automatic checkpoint size, and
  // every opener reads it.
  if (int rc = sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      rc != SQLITE_OK) {
    return tl::unexpected(DbError(conn.last_error(rc)));
  }
  TARNIX_CHECK(conn.exec("PRAGMA foreign_keys=ON;"));
  TARNIX_CHECK(conn.exec("PRAGMA cache_size=-16384;"));
  // Temporary files stay in memory. Inside a transaction every savepoint
  // (a scan registers each link in one) journals the pages it changes; past
  // 64 KiB SQLite moved that journal to a file in the temporary directory
  // and wrote some hundred kilobytes to it per registration, a scan of
  // thousands of links hundreds of megabytes. In memory the journal is
  // emptied when its savepoint ends, so it never holds more than one
  // registration's pages.
  TARNIX_CHECK(conn.exec("PRAGMA temp_store=MEMORY;"));
  return conn;
}

// True when the ledger holds every migration of this build.
bool fully_migrated(Connection& conn) {
  auto stmt = conn.prepare("SELECT name FROM _migrations");
  if (!stmt) return false;
  std::set<std::string, std::less<>> applied;
  while (true) {
    auto row = stmt->step();
    if (!row) return false;
    if (!*row) break;
    auto name = stmt->text(0);
    if (!name) return false;
    applied.insert(std::move(*name));
  }
  for (const auto& migration : migrations::all_migrations()) {
    if (!applied.contains(migration.name)) return false;
  }
  return true;
}

}  // namespace

Result<void> check_database_files(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::filesystem::path file = path.native() + suffix;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    const std::string shown = file.string();
    return Err(ErrorCode::DatabaseFileInvalid, {{"path", shown}},
               "技能库数据文件 " + shown + " 是链接或特殊文件，无法打开。");
  }
  return Ok();
}

std::string DbError::display() const {
  switch (kind_) {
    case Kind::Sqlite:
      return "sqlite error: " + sqlite_.message;
    case Kind::Json:
      return "json error: " + text_;
    case Kind::Other:
      return "database error: " + text_;
  }
  return text_;
}

Error DbError::to_error() const {
  if (kind_ != Kind::Sqlite) return Error(display());
  // SQLite's own words stay in the log: the interface shows what the
  // failure means for the library.
  log::warn(kTarget, "database failure: {}", display());
  switch (sqlite_.primary()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Error(ErrorCode::DatabaseBusy, {}, "技能库正被其他任务占用，请稍后重试。");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Error(ErrorCode::DatabaseDamaged, {}, "技能库数据库已损坏，可从备份恢复。");
    case SQLITE_FULL:
      return Error(ErrorCode::DatabaseFull, {}, "磁盘空间不足，无法写入技能库。");
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return Error(ErrorCode::DatabaseReadOnly, {}, "技能库数据不可写入。");
    default:
      return Error(ErrorCode::DatabaseFailed, {}, "技能库操作失败。");
  }
}

// The read connections of one database file. Connections are opened when
// a read finds none free and fewer than kMaxReaders exist, and kept.
class DbState::ReaderPool {
 public:
  explicit ReaderPool(std::string path) : path_(std::move(path)) {}

  // A free connection in a read transaction, or the error met opening one.
  Result<Connection*> acquire() {
    Connection* conn = nullptr;
    {
      std::unique_lock held(mu_);
      freed_.wait(held, [&] { return !free_.empty() || opened_ < kMaxReaders; });
      if (!free_.empty()) {
        conn = free_.back();
        free_.pop_back();
      } else {
        ++opened_;
      }
    }
    if (conn == nullptr) {
      auto opened = open_reader();
      if (!opened) {
        give_up_slot();
        return Err(opened.error().to_error());
      }
      conn = new Connection(std::move(*opened));
    }
    // The read transaction's snapshot is taken by its first statement and
    // held until release().
    if (auto begun = conn->exec("BEGIN"); !begun) {
      close(conn);
      return Err(DbError(begun.error()).to_error());
    }
    return conn;
  }

  // Ends the read transaction and keeps the connection for the next read;
  // one that failed, or cannot end its transaction, is closed.
  void release(Connection* conn, bool failed) {
    if (!failed && sqlite3_get_autocommit(conn->raw()) == 0) failed = !conn->exec("COMMIT");
    if (failed || sqlite3_get_autocommit(conn->raw()) == 0) {
      close(conn);
      return;
    }
    {
      const std::lock_guard held(mu_);
      free_.push_back(conn);
    }
    freed_.notify_one();
  }

  ~ReaderPool() {
    for (Connection* conn : free_) delete conn;
  }

 private:
  DbResult<Connection> open_reader() const {
    // Never through a link put in the database's place since the writer
    // opened it.
    TARNIX_TRY(Connection conn,
               Connection::open(
                   path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW));
    if (int rc = sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs); rc != SQLITE_OK) {
      return tl::unexpected(DbError(conn.last_error(rc)));
    }
    // The writer made the file WAL and keeps it so; a reader only reads.
    TARNIX_CHECK(conn.exec("PRAGMA query_only=ON;"));
    TARNIX_CHECK(conn.exec("PRAGMA cache_size=-4096;"));
    TARNIX_CHECK(conn.exec("PRAGMA temp_store=MEMORY;"));
    return conn;
  }

  void close(Connection* conn) {
    delete conn;
    give_up_slot();
  }

  void give_up_slot() {
    {
      const std::lock_guard held(mu_);
      --opened_;
    }
    freed_.notify_one();
  }

  const std::string path_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<Connection*> free_;  // guarded by mu_
  std::size_t opened_ = 0;         // guarded by mu_: free and in use
};

namespace {

// The file of the connection's main database; empty for one in memory or
// in a temporary file.
std::string database_file(Connection& conn) {
  const char* name = sqlite3_db_filename(conn.raw(), "main");
  return name == nullptr ? std::string() : std::string(name);
}

}  // namespace

DbState::DbState(Connection conn) : DbState(std::move(conn), {}, {}) {}

DbState::DbState(Connection conn, std::filesystem::path lock_file, process_lock::Waiting waiting)
    : conn_(std::move(conn)), lock_file_(std::move(lock_file)), waiting_(std::move(waiting)) {
  auto guard = conn_.lock_ignoring_poison();
  if (std::string file = database_file(*guard); !file.empty()) {
    readers_ = std::make_unique<ReaderPool>(std::move(file));
  }
}

DbState::~DbState() = default;

DbState::AccessGuard::AccessGuard(Guard guard, process_lock::ProcessLock held)
    : guard_(std::move(guard)), held_(std::move(held)), conn_(&**guard_) {}

DbState::AccessGuard::AccessGuard(ReaderPool* pool, Connection* reader)
    : pool_(pool), conn_(reader), exceptions_(std::uncaught_exceptions()) {}

DbState::AccessGuard::AccessGuard(AccessGuard&& other) noexcept
    : guard_(std::move(other.guard_)),
      held_(std::move(other.held_)),
      pool_(std::exchange(other.pool_, nullptr)),
      conn_(std::exchange(other.conn_, nullptr)),
      failed_(other.failed_),
      exceptions_(other.exceptions_) {
  other.guard_.reset();
}

DbState::AccessGuard::~AccessGuard() {
  if (pool_ != nullptr) pool_->release(conn_, failed_ || std::uncaught_exceptions() > exceptions_);
}

void DbState::AccessGuard::poison() {
  if (guard_) {
    guard_->poison();
  } else {
    failed_ = true;
  }
}

namespace {

// When each user waiting for a state's writer began to wait, by state.
using WaitStarts = std::multiset<std::chrono::steady_clock::time_point>;

std::mutex& writer_waits_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::map<const DbState*, WaitStarts>& writer_waits() {
  static auto* waits = new std::map<const DbState*, WaitStarts>;
  return *waits;
}

// One user's wait for the writer of `state`, from construction to
// destruction.
class WriterWait {
 public:
  explicit WriterWait(const DbState& state) : state_(&state) {
    const std::lock_guard held(writer_waits_mutex());
    since_ = writer_waits()[state_].insert(std::chrono::steady_clock::now());
  }
  ~WriterWait() {
    const std::lock_guard held(writer_waits_mutex());
    auto found = writer_waits().find(state_);
    found->second.erase(since_);
    if (found->second.empty()) writer_waits().erase(found);
  }
  WriterWait(const WriterWait&) = delete;
  WriterWait& operator=(const WriterWait&) = delete;

 private:
  const DbState* state_;
  WaitStarts::iterator since_;
};

}  // namespace

bool writer_overdue(const DbState& state) {
  const std::lock_guard held(writer_waits_mutex());
  const auto found = writer_waits().find(&state);
  return found != writer_waits().end() &&
         std::chrono::steady_clock::now() - *found->second.begin() >= kWriterPatience;
}

Result<DbState::Guard> DbState::lock() {
  {
    const std::lock_guard held(turns_mu_);
    ++writers_waiting_;
  }
  std::optional<decltype(conn_.lock())> guard;
  {
    const WriterWait waiting(*this);
    guard.emplace(conn_.lock());
  }
  {
    const std::lock_guard held(turns_mu_);
    --writers_waiting_;
    ++writer_turns_;
  }
  turn_taken_.notify_all();
  return std::move(*guard);
}

std::size_t DbState::writers_waiting() const {
  const std::lock_guard held(turns_mu_);
  return writers_waiting_;
}

Result<bool> DbState::yield_writer(AccessGuard& held) {
  if (!held.guard_) return false;
  std::uint64_t turns = 0;
  {
    const std::lock_guard counted(turns_mu_);
    if (writers_waiting_ == 0) return false;
    turns = writer_turns_;
  }
  // The library lock was taken after the writer: released before it.
  held.held_ = process_lock::ProcessLock();
  held.guard_.reset();
  held.conn_ = nullptr;
  {
    // A waiting user that finds the lock poisoned counts as a turn too.
    std::unique_lock counted(turns_mu_);
    turn_taken_.wait(counted, [&] { return writer_turns_ != turns || writers_waiting_ == 0; });
  }
  TARNIX_TRY(AccessGuard again, lock(Access::Change));
  held.guard_.emplace(std::move(*again.guard_));
  again.guard_.reset();
  held.held_ = std::move(again.held_);
  held.conn_ = &**held.guard_;
  return true;
}

Result<DbState::AccessGuard> DbState::lock(Access access) {
  if (access == Access::Read && readers_ != nullptr) {
    if (conn_.is_poisoned()) return Err(std::string(poison_lock::kPoisonedText));
    TARNIX_TRY(Connection * reader, readers_->acquire());
    return AccessGuard(readers_.get(), reader);
  }
  TARNIX_TRY(Guard guard, lock());
  process_lock::ProcessLock held;
  if (access == Access::Change && !lock_file_.empty()) {
    TARNIX_TRY(held, process_lock::acquire(lock_file_, waiting_));
    if (deferred_) std::exchange(deferred_, nullptr)(*guard);
  }
  return AccessGuard(std::move(guard), std::move(held));
}

DbResult<Connection> init_database(const std::filesystem::path& path) {
  TARNIX_TRY(Connection conn, open_configured(path));

  // An empty database starts afresh. If a backup still holds the library,
  // say which, so that the user can put it back.
  if (has_no_user_tables(conn)) {
    if (auto kept = backup::newest_backup_with_records(path.parent_path() / kBackupDirName)) {
      log::warn(kTarget,
                "database {} is empty and starts afresh; the newest backup holding library "
                "records is {}",
                quoted(path), quoted(*kept));
    }
  }

  // A database about to be migrated is checked first: migrations written
  // into a damaged file (a WAL of another database read over it, say) would
  // bury what a backup can still bring back.
  if (!has_no_user_tables(conn) && !fully_migrated(conn)) {
    TARNIX_TRY(bool sound, damage::passes_quick_check(conn));
    if (!sound) return tl::unexpected(DbError(SqliteError{SQLITE_CORRUPT, kDamagedText}));
  }

  auto backup = backup::backup_before_migration(conn, path);
  if (!backup) {
    log::warn(kTarget, "pre-migration database backup skipped: {}", backup.error());
  } else if (*backup) {
    log::info(kTarget, "pre-migration backup created: {}", (*backup)->string());
  }

  TARNIX_CHECK(migrations::run_migrations(conn));
  log::info(kTarget, "Database initialized at {}", log::path(quoted(path)));
  return conn;
}

DbResult<Connection> open_current_database(const std::filesystem::path& path) {
  TARNIX_TRY(Connection conn, open_configured(path));
  if (!fully_migrated(conn)) return tl::unexpected(DbError::other(kNeedsMigrationText));
  return conn;
}

}  // namespace tarnix::db
