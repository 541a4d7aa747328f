// The application's one SQLite database.
//
// init_database opens tarnix.db, configures the connection (WAL, foreign
// keys, 5 s busy timeout, temporary files in memory), takes the
// pre-migration backup and applies the migrations. The connection then
// lives in DbState for the whole process; every user locks DbState and
// holds the lock for the whole of its database work. A holder that fails
// mid-change (an exception escaping, or an explicit poison()) poisons the
// lock and every later user gets "poisoned lock: another task failed
// inside".
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <tl/expected.hpp>
#include <utility>

#include "db/sqlite.h"
#include "util/poison_lock.h"
#include "util/process_lock.h"
#include "util/result.h"

namespace tarnix::db {

// The error type of the database layer. Display texts:
//   Sqlite  "sqlite error: {message}"
//   Json    "json error: {message}"
//   Other   "database error: {text}"
class DbError {
 public:
  enum class Kind { Sqlite, Json, Other };

  DbError(SqliteError error)  // NOLINT(google-explicit-constructor): converts like the SQLite
                              // layer's errors
      : kind_(Kind::Sqlite), sqlite_(std::move(error)) {}
  static DbError json(std::string message) { return DbError(Kind::Json, std::move(message)); }
  static DbError other(std::string text) { return DbError(Kind::Other, std::move(text)); }

  Kind kind() const { return kind_; }
  // The SQLite error (meaningful for Kind::Sqlite only).
  const SqliteError& sqlite() const { return sqlite_; }
  // The message after the prefix.
  const std::string& message() const { return kind_ == Kind::Sqlite ? sqlite_.message : text_; }
  std::string display() const;
  // The error the layers above get: a SQLite failure as a coded error in
  // the system's words (SQLite's own text goes to the log), any other as
  // its display text.
  Error to_error() const;

 private:
  DbError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  SqliteError sqlite_;
  std::string text_;
};

// A value or the database error; like Result, not to be dropped unseen.
template <class T>
class [[nodiscard]] DbResult : public tl::expected<T, DbError> {
 public:
  using Base = tl::expected<T, DbError>;
  using Base::Base;
  DbResult() = default;
  DbResult(const Base& other) : Base(other) {}
  DbResult(Base&& other) : Base(std::move(other)) {}
};

// Turns a DbResult into a Result (DbError::to_error).
template <class T>
Result<T> to_result(DbResult<T> value) {
  if (!value) return Err(value.error().to_error());
  if constexpr (std::is_void_v<T>) {
    return Ok();
  } else {
    return std::move(*value);
  }
}

// What a DbState user does with the library: only reads it, or changes
// library files or database rows.
enum class Access { Read, Change };

// Shared application state holding the connection.
class DbState {
 public:
  using Lock = poison_lock::PoisonLock<Connection>;
  using Guard = Lock::Guard;

  // The connection lock and, for a change, the library lock on the lock
  // file (util/process_lock.h) taken after it and released before it.
  class AccessGuard {
   public:
    Connection& operator*() const { return *guard_; }
    Connection* operator->() const { return &*guard_; }
    Connection& get() const { return *guard_; }
    void poison() { guard_.poison(); }

   private:
    friend class DbState;
    AccessGuard(Guard guard, process_lock::ProcessLock held)
        : guard_(std::move(guard)), held_(std::move(held)) {}
    Guard guard_;
    process_lock::ProcessLock held_;
  };

  // Without a lock file (tests that share no data directory) a change takes
  // the connection lock alone.
  explicit DbState(Connection conn) : conn_(std::move(conn)) {}
  DbState(Connection conn, std::filesystem::path lock_file, process_lock::Waiting waiting = {})
      : conn_(std::move(conn)), lock_file_(std::move(lock_file)), waiting_(std::move(waiting)) {}

  // Exclusive access to the connection, or kPoisonedText.
  Result<Guard> lock() { return conn_.lock(); }
  // The same, and for Access::Change also the library lock, waiting for
  // another process's change to end: kPoisonedText, or a failure text of
  // process_lock::acquire (process_lock::kBusyText after 30 s). Called on a
  // worker thread only, never on the GUI's main thread.
  Result<AccessGuard> lock(Access access);
  bool is_poisoned() const { return conn_.is_poisoned(); }

  // Work that must run once, under the library lock, before this process's
  // first change: the start-up library steps, when start-up found the lock
  // held by another process and left them until then. The first
  // lock(Access::Change) that takes the library lock runs `steps` on the
  // connection before it hands out the guard (a read never runs them).
  // Called once, before the state is shared.
  void defer_until_first_change(std::function<void(Connection&)> steps) {
    deferred_ = std::move(steps);
  }

 private:
  Lock conn_;
  std::filesystem::path lock_file_;
  process_lock::Waiting waiting_;
  std::function<void(Connection&)> deferred_;  // guarded by conn_
};

// Opens (creating when missing) the database at `path`, takes the
// pre-migration backup and applies every pending migration. The database
// file, its -wal and -shm files and the backups are 0600 and db-backups
// 0700, whatever the file-creation mask; those an older version left with
// other modes are set so. A link at `path` is refused ("unable to open
// database file: Too many levels of symbolic links"). A database without
// user tables (new, or emptied to 0 bytes) starts afresh; when a
// backup in db-backups still holds library records, a warning names the
// newest such backup. Fails with
// DbError::Sqlite; the file is never deleted or recreated on failure. When
// another process may open the same file, the caller holds the library lock
// (start-up does), so that two processes never migrate at once.
DbResult<Connection> init_database(const std::filesystem::path& path);

// Opens the database at `path` as init_database does (WAL, foreign keys),
// but neither backs it up nor migrates it: for a process that starts while
// another holds the library lock. Fails with DbError::Sqlite when it cannot
// be opened, and with a DbError whose message is kNeedsMigrationText when it
// lacks a migration of this build: DbError::other(kNeedsMigrationText) (the
// caller then waits for the lock and runs init_database). Writes nothing.
DbResult<Connection> open_current_database(const std::filesystem::path& path);
inline constexpr const char* kNeedsMigrationText = "database needs migration";

// Refuses a database whose file at `path`, or one of its companions
// ("-wal", "-shm", "-journal"), is a symbolic link or not a regular file (a
// FIFO, a socket, a device, a directory): SQLite would follow the link or
// fail in its own words. Code DatabaseFileInvalid with the offending path,
// "技能库数据文件 {path} 是链接或特殊文件，无法打开。". Missing files are
// fine. Reads only (lstat), never opens or blocks.
Result<void> check_database_files(const std::filesystem::path& path);

// The database file name inside the application data directory.
inline constexpr const char* kDatabaseFileName = "tarnix.db";
// The backup directory beside the database file.
inline constexpr const char* kBackupDirName = "db-backups";
// The library lock file beside the database file.
inline constexpr const char* kLockFileName = "tarnix.lock";

}  // namespace tarnix::db
