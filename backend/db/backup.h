// Pre-migration backups of tarnix.db.
//
// At every opening of the database a whole-database copy is written to
// `db-backups` beside the database file as
// "tarnix-pre-migration-{unix seconds}.db", unless the database has no user
// table yet or a backup younger than 20 hours is already there. The copy is
// written to a ".db.tmp" sibling first and renamed into place; afterwards
// the directory is pruned to the three backups with the greatest names and
// leftover ".db.tmp" files are removed. The newest backup that holds library
// records is never pruned, so that a library lost from tarnix.db (a file
// emptied to 0 bytes starts afresh) stays recoverable whatever number of
// empty backups later starts take. A failure never touches the database
// itself. The directory is 0700 and the backups 0600 from their creation,
// and a link in the directory's place is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "db/sqlite.h"
#include "util/result.h"

namespace tarnix::db::backup {

inline constexpr const char* kBackupPrefix = "tarnix-pre-migration-";
// A backup younger than this (in seconds) suppresses a new one.
inline constexpr std::uint64_t kThrottleSeconds = 72000;
// Backups kept after pruning.
inline constexpr std::size_t kKeepBackups = 3;

// nullopt: no backup was taken (empty database, or a recent backup exists);
// otherwise the path of the new backup file.
using BackupOutcome = std::optional<std::filesystem::path>;

// Backs up the database open on `conn`, whose file is `db_path`, as of the
// current time. Failure texts (the cause after ": "):
//   "读取数据库 schema 失败: {}"  the user tables cannot be counted
//   "数据库路径没有父目录"        db_path has no parent directory
//   "系统时间异常: {}"           the clock is before the Unix epoch
//   "创建备份目录失败: {}"       the backup directory cannot be created
//   "数据库快照失败: {}"         the database fails SQLite's quick check (a
//                                damaged file never becomes a backup), or the
//                                copy cannot be written (no .tmp is left)
//   "快照落盘失败: {}"           the copy cannot be renamed into place
// The caller only logs a failure; it is never fatal. The time is the
// process clock's (util/clock.h).
Result<BackupOutcome> backup_before_migration(Connection& conn,
                                              const std::filesystem::path& db_path);

// The same, with `now` standing for the current time.
Result<BackupOutcome> backup_before_migration(Connection& conn,
                                              const std::filesystem::path& db_path,
                                              std::chrono::system_clock::time_point now);

// Sets `dir` to 0700 and the finished backups in it to 0600 where they have
// other modes (as an older version left them). Nothing happens when `dir`
// is missing or a link; failures are skipped.
void make_backups_private(const std::filesystem::path& dir);

// The finished backup in `dir` with the greatest name whose database holds
// library records (at least one row in library_skills); nullopt when there
// is none or the directory cannot be listed. Backups are only read.
std::optional<std::filesystem::path> newest_backup_with_records(const std::filesystem::path& dir);

// The Unix seconds of a backup file name as counted by the throttle:
// "tarnix-pre-migration-" + an unsigned 64-bit decimal (one leading "+"
// allowed) + ".db"; nullopt for any other name.
std::optional<std::uint64_t> parse_backup_seconds(std::string_view file_name);

}  // namespace tarnix::db::backup
