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
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "db/sqlite.h"
#include "util/fs_seam.h"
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
// fails or a step of it meets damage, or, when no other process has it
// open, judged_damaged holds), false when it is sound or missing.
// Any other failure (a busy or unreadable file) is the coded database
// error.
Result<bool> is_damaged(const std::filesystem::path& db_path);

// What the database's companions and its header say of the last run,
// judged before SQLite opens it (db::session::examine), by a process that
// has the database to itself: true when the WAL is not the file's own, or
// when a WAL the file needs is gone or cut short (or the file holds no
// table at all) and the database then holds fewer library records (library
// skills and their deployments) than the newest sound backup. Opens the
// database read-only, never making a -wal beside it.
bool judged_damaged(const std::filesystem::path& db_path);

// The finished backup in `backup_dir` with the greatest name that passes
// passes_integrity_check; nullopt when there is none.
std::optional<std::filesystem::path> newest_sound_backup(const std::filesystem::path& backup_dir);

struct Restored {
  std::filesystem::path backup;  // the backup put in place
  std::filesystem::path kept;    // where the damaged database now is
};

// Puts the newest sound backup of db-backups (beside `db_path`) in the
// database's place, keeping the damaged files under a dated name (`now`,
// local time). All or nothing: first the backup is found, the directory
// and every file that moves are checked (a read-only volume, a file
// mounted on its own, an immutable or append-only file are refused), the
// backup is copied to "tarnix.db.restoring" (synced) and checked again;
// then a plan ("tarnix.db.restore-plan", naming the dated name) is written
// before the damaged -wal, -shm, -journal and the file itself move aside and
// the copy takes the file's place. A failure undoes what moved and answers
// DatabaseRestoreFailed (path, reason) with every file as it was, or
// DatabaseBackupMissing when no backup is sound; a stop at any point is
// settled by settle_interrupted_restore. Every change goes through `fs`.
// The caller holds the library lock and has checked that the database is
// damaged. Backups are only read.
Result<Restored> restore_newest_backup(const std::filesystem::path& db_path,
                                       std::chrono::system_clock::time_point now,
                                       fs_seam::FileSystem& fs = fs_seam::real_fs());

// What a restore stopped midway left, put right under the library lock:
// with a plan, a copy whose damaged file is aside already takes its place
// (finished), else every moved file goes back and the copy is removed
// (undone); without a plan, a copy is only an unfinished copy of a backup
// and is removed. Answers 1 when it settled something, 0 otherwise (a step
// that fails leaves the rest for the next time).
std::size_t settle_interrupted_restore(const std::filesystem::path& db_path,
                                       fs_seam::FileSystem& fs = fs_seam::real_fs());

// For a new library database in place of a damaged one that no backup can
// replace: the damaged file and its -wal, -shm and -journal move aside under
// the dated name, checked and planned as restore_newest_backup does (a
// failure or a stop leaves or puts every file back), and the next opening
// makes a new database. Answers the dated name. The caller holds the
// library lock and has checked that the database is damaged.
Result<std::filesystem::path> set_aside(const std::filesystem::path& db_path,
                                        std::chrono::system_clock::time_point now,
                                        fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registered by start-up: opens the library database again after a
// restore (with the start-up steps that need it) and registers its state in
// place of the one before, or answers why it cannot.
struct Reopen {
  std::function<Result<void>()> run;
};

}  // namespace tarnix::db::damage
