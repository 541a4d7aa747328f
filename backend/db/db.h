// The application's one SQLite database.
//
// init_database opens tarnix.db, configures the connection (WAL, foreign
// keys, 5 s busy timeout, temporary files in memory), takes the
// pre-migration backup and applies the migrations. The connection then
// lives in DbState for the whole process as its writer; every user locks
// DbState (for a change or for a read) and holds the lock for the whole of
// its database work. A writer's holder that fails mid-change (an exception
// escaping, or an explicit poison()) poisons the lock and every later user
// gets "poisoned lock: another task failed inside".
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// Turns a SqlResult into a Result, its error as DbError::to_error gives it.
template <class T>
Result<T> to_result(SqlResult<T> value) {
  if (!value) return Err(DbError(value.error()).to_error());
  if constexpr (std::is_void_v<T>) {
    return Ok();
  } else {
    return std::move(*value);
  }
}

// What a DbState user does with the library: only reads it, or changes
// library files or database rows.
enum class Access { Read, Change };

// Shared application state holding the connections: the one writer, and
// for a database in a file a pool of read connections beside it.
//
// A change holds the writer for the whole of its work. A read takes a pooled
// connection of its own (at most kMaxReaders at once, opened when first
// needed and kept), so that reads never wait behind a change or behind each
// other: WAL lets them read while the writer writes. Each read runs in one
// read transaction, from its first statement until its guard is released:
// it sees the database as one commit left it, never half of a multi-row
// change, and writes nothing (the connection is query-only). A database
// without a file (in memory) has no pool; its reads take the writer.
//
// A long change may hand the writer on between its steps to the users
// waiting for it (yield_writer), so that a short change never waits for the
// whole of a long one.
class DbState {
 public:
  using Lock = poison_lock::PoisonLock<Connection>;
  using Guard = Lock::Guard;

  // The most read connections open at once; a read beyond them waits for one
  // to be released.
  static constexpr std::size_t kMaxReaders = 4;

  class ReaderPool;

  // For a change: the writer's lock and the library lock on the lock file
  // (util/process_lock.h), taken after it and released before it. For a
  // read: a pooled read connection in its read transaction, or the writer's
  // lock where there is no pool.
  class AccessGuard {
   public:
    AccessGuard(AccessGuard&& other) noexcept;
    AccessGuard& operator=(AccessGuard&&) = delete;
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;
    // Ends a read's transaction and gives its connection back to the pool
    // (a read connection whose holder failed, by poison() or an exception,
    // is closed instead).
    ~AccessGuard();

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_; }
    Connection& get() const { return *conn_; }
    // For the writer: poisons the lock. For a read connection: it is closed
    // when the guard is released (the committed database is unharmed).
    void poison();

   private:
    friend class DbState;
    AccessGuard(Guard guard, process_lock::ProcessLock held);
    AccessGuard(ReaderPool* pool, Connection* reader);
    std::optional<Guard> guard_;
    process_lock::ProcessLock held_;
    ReaderPool* pool_ = nullptr;
    Connection* conn_ = nullptr;
    bool failed_ = false;
    int exceptions_ = 0;
  };

  // Without a lock file (tests that share no data directory) a change takes
  // the connection lock alone.
  explicit DbState(Connection conn);
  DbState(Connection conn, std::filesystem::path lock_file, process_lock::Waiting waiting = {});
  ~DbState();
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;

  // Exclusive access to the writer, or kPoisonedText.
  Result<Guard> lock();
  // For Access::Change the writer as lock() gives it, and the library lock,
  // waiting for another process's change to end: kPoisonedText, or a
  // failure text of process_lock::acquire (process_lock::kBusyText after
  // 30 s). For Access::Read a read connection (see above): kPoisonedText
  // while the writer's lock is poisoned, or the database error's text when
  // no read connection can be opened. Called on a worker thread only, never
  // on the GUI's main thread.
  Result<AccessGuard> lock(Access access);
  bool is_poisoned() const { return conn_.is_poisoned(); }

  // The users of this process waiting for the writer at this moment.
  std::size_t writers_waiting() const;

  // For the holder of a change (`held`, from lock(Access::Change)) between
  // two steps that each leave the database whole: when users of this
  // process wait for the writer, releases the writer and the library lock,
  // waits until one of them has taken the writer, then takes both again
  // for `held` (the same connection). True when it handed the writer on
  // (the database may have changed meanwhile: what was read before must be
  // read again), false when nobody waited. Call it outside a transaction.
  // Fails as lock(Access::Change) does; `held` then holds nothing and must
  // not be used again.
  Result<bool> yield_writer(AccessGuard& held);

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
  std::unique_ptr<ReaderPool> readers_;        // null without a database file
  // The writer's waiting users and how many times it was taken, for
  // yield_writer.
  mutable std::mutex turns_mu_;
  std::condition_variable turn_taken_;
  std::size_t writers_waiting_ = 0;  // guarded by turns_mu_
  std::uint64_t writer_turns_ = 0;   // guarded by turns_mu_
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
