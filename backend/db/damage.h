// A damaged library database, told apart and put right from a backup.
//
// SQLite reports a file whose pages do not fit together as "database disk
// image is malformed" (SQLITE_CORRUPT) and a file that is no database at
// all as "file is not a database" (SQLITE_NOTADB); both are damage. A
// locked file is not (DbError::to_error codes it DatabaseBusy).
//
// restore_newest_backup puts the newest backup of db-backups that opens and
// passes SQLite's integrity check in the database's place. The damaged file
// and its -wal, -shm and -journal files are never deleted: they are renamed
// beside it to "tarnix-damaged-{YYYYMMDD-HHMMSS}.db" (and that name with
// the same suffixes, "-2", "-3" ... before ".db" when the name is taken).
// Only the data directory is touched; backups are only read.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "db/sqlite.h"
#include "util/result.h"

namespace tarnix::db::damage {

// The prefix of the names the damaged files are kept under.
inline constexpr const char* kKeptPrefix = "tarnix-damaged-";

// True for SQLite's failures that mean the file's content is damaged
// (SQLITE_CORRUPT, SQLITE_NOTADB).
bool is_damage(const SqliteError& error);

// PRAGMA quick_check on an open connection: true when it answers "ok";
// false when it finds the file damaged (a step meeting damage included);
// any other SQLite failure as it is.
SqlResult<bool> passes_quick_check(Connection& conn);

// True when the database file at `path` opens read-only (no -wal or -shm
// is read or made) and PRAGMA integrity_check answers "ok" and it holds
// at least one table. Never writes.
bool passes_integrity_check(const std::filesystem::path& path);

// The database at `db_path` as every user opens it (its -wal included),
// checked with PRAGMA quick_check: true when it is damaged (the check
// fails or a step of it meets damage), false when it is sound or missing.
// Any other failure (a busy or unreadable file) is the coded database
// error.
Result<bool> is_damaged(const std::filesystem::path& db_path);

// The finished backup in `backup_dir` with the greatest name that passes
// passes_integrity_check; nullopt when there is none.
std::optional<std::filesystem::path> newest_sound_backup(const std::filesystem::path& backup_dir);

struct Restored {
  std::filesystem::path backup;  // the backup put in place
  std::filesystem::path kept;    // where the damaged database now is
};

// Puts the newest sound backup of db-backups (beside `db_path`) in the
// database's place, keeping the damaged files under a dated name (`now`,
// local time). The backup is copied to a temporary sibling and synced, its
// copy checked again, the damaged -wal, -shm and -journal moved aside, and
// the copy exchanged with the damaged file in one step (renameat2
// RENAME_EXCHANGE) before the damaged file takes its dated name: a stop at
// any point leaves either the damaged or the restored database in place,
// and every file. A temporary copy an earlier run left is kept under a
// dated name too. The caller holds the library lock and has checked that
// the database is damaged. Fails, changing nothing, with
// DatabaseBackupMissing when no backup is sound, or with the OS error of
// the step that failed.
Result<Restored> restore_newest_backup(const std::filesystem::path& db_path,
                                       std::chrono::system_clock::time_point now);

// Registered by start-up: opens the library database again after a
// restore (with the start-up steps that need it) and registers its state in
// place of the one before, or answers why it cannot.
struct Reopen {
  std::function<Result<void>()> run;
};

}  // namespace tarnix::db::damage
