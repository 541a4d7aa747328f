#include "db/damage.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "db/backup.h"
#include "db/db.h"
#include "db/session.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/private_file.h"

namespace tarnix::db::damage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tarnix_lib::db::damage";
constexpr const char* kCopySuffix = ".restoring";
constexpr std::array<const char*, 3> kCompanions = {"-wal", "-shm", "-journal"};

bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// "YYYYMMDD-HHMMSS" of `now` in local time.
std::string dated(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// The first "tarnix-damaged-{date}[-n].db" in `dir` that is free together
// with its companions' names.
fs::path free_kept_name(const fs::path& dir, std::chrono::system_clock::time_point now) {
  const std::string stem = std::string(kKeptPrefix) + dated(now);
  for (int n = 1;; ++n) {
    const fs::path candidate = dir / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".db");
    bool taken = present(candidate);
    for (const char* companion : kCompanions) {
      taken = taken || present(candidate.native() + companion);
    }
    if (!taken) return candidate;
  }
}

void sync_dir(const fs::path& dir) {
  if (auto opened = private_file::open_dir(dir)) (void)::fsync(opened->fd.get());
}

// The URI that opens `path` read-only as a file nobody changes: SQLite
// neither reads nor makes a -wal or -shm beside it.
std::string immutable_uri(const fs::path& path) {
  std::string uri = "file:";
  for (unsigned char c : path.native()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xf];
    }
  }
  return uri + "?immutable=1";
}

// Runs `pragma` (integrity_check or quick_check) on `conn`: true when its
// one row is "ok"; the SQLite error when a step fails.
SqlResult<bool> check_answers_ok(Connection& conn, const char* pragma) {
  TARNIX_TRY(Statement stmt, conn.prepare(pragma));
  TARNIX_TRY(bool row, stmt.step());
  if (!row) return false;
  TARNIX_TRY(std::string first, stmt.text(0));
  if (first != "ok") return false;
  TARNIX_TRY(bool more, stmt.step());
  return !more;
}

// The library records (skills and deployments) of the database opened by
// `uri`; 0 when it has no such tables or cannot be read.
std::int64_t library_records(const std::string& uri, int flags) {
  auto conn = Connection::open(uri, flags);
  if (!conn) return 0;
  (void)sqlite3_busy_timeout(conn->raw(), 5000);
  auto stmt = conn->prepare(
      "SELECT (SELECT count(*) FROM library_skills) + (SELECT count(*) FROM skill_deployments)");
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  return stmt->int64(0).value_or(0);
}

// True when the file has at most its header page and no WAL frames: a new
// file, or one emptied.
bool holds_no_tables(const fs::path& db_path) {
  struct stat st {};
  if (::lstat(db_path.c_str(), &st) != 0) return false;
  struct stat wal {};
  const bool wal_empty =
      ::lstat((db_path.native() + "-wal").c_str(), &wal) != 0 || wal.st_size == 0;
  if (!wal_empty) return false;
  auto conn = Connection::open(immutable_uri(db_path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  if (!conn) return false;
  auto stmt = conn->prepare("SELECT count(*) FROM sqlite_master WHERE type='table'");
  if (!stmt) return false;
  auto row = stmt->step();
  return row && *row && stmt->int64(0).value_or(1) == 0;
}

}  // namespace

bool judged_damaged(const fs::path& db_path) {
  const session::Examined examined = session::examine(db_path);
  if (examined.finding == session::Finding::Foreign) {
    log::warn(kTarget, "the WAL beside {} is not its own: {}", log::path(db_path), examined.why);
    return true;
  }
  if (examined.finding == session::Finding::None && !holds_no_tables(db_path)) return false;
  auto backup = newest_sound_backup(db_path.parent_path() / kBackupDirName);
  if (!backup) return false;
  // Without a WAL the file alone is the database: read as a file nobody
  // changes, so that no WAL is made beside it.
  struct stat wal {};
  const bool wal_missing = ::lstat((db_path.native() + "-wal").c_str(), &wal) != 0;
  const std::int64_t held =
      wal_missing ? library_records(immutable_uri(db_path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)
                  : library_records(db_path.native(), SQLITE_OPEN_READONLY);
  const std::int64_t backed_up =
      library_records(immutable_uri(*backup), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  if (held >= backed_up) return false;
  log::warn(kTarget, "{} holds {} library records, the backup {} {}{}", log::path(db_path), held,
            log::path(*backup), backed_up,
            examined.why.empty() ? std::string() : ": " + examined.why);
  return true;
}

bool is_damage(const SqliteError& error) {
  return error.primary() == SQLITE_CORRUPT || error.primary() == SQLITE_NOTADB;
}

SqlResult<bool> passes_quick_check(Connection& conn) {
  auto ok = check_answers_ok(conn, "PRAGMA quick_check");
  if (!ok && is_damage(ok.error())) return false;
  return ok;
}

bool passes_integrity_check(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto conn = Connection::open(immutable_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  if (!conn) return false;
  auto ok = check_answers_ok(*conn, "PRAGMA integrity_check");
  if (!ok || !*ok) return false;
  auto tables = conn->prepare("SELECT count(*) FROM sqlite_master WHERE type='table'");
  if (!tables) return false;
  auto row = tables->step();
  return row && *row && tables->int64(0).value_or(0) > 0;
}

Result<bool> is_damaged(const fs::path& db_path) {
  if (!present(db_path)) return false;
  // A process starting meanwhile holds the sessions while it judges the
  // file: its judgement is waited for rather than taken as a live process.
  if (auto alone = session::wait_alone(db_path, std::chrono::seconds(10));
      alone && judged_damaged(db_path)) {
    return true;
  }
  auto conn = Connection::open(db_path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) {
    if (is_damage(conn.error())) return true;
    return Err(DbError(conn.error()).to_error());
  }
  (void)sqlite3_busy_timeout(conn->raw(), 5000);
  // Closing leaves the WAL as it is: a damaged one copied into the file
  // would change what is kept of it.
  (void)sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  auto ok = passes_quick_check(*conn);
  if (!ok) return Err(DbError(ok.error()).to_error());
  return !*ok;
}

std::optional<fs::path> newest_sound_backup(const fs::path& backup_dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(backup_dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (backup::parse_backup_seconds(it->path().filename().native())) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() > b.filename().native();
  });
  for (const auto& candidate : found) {
    if (passes_integrity_check(candidate)) return candidate;
    log::warn(kTarget, "backup {} does not pass the integrity check", log::path(candidate));
  }
  return std::nullopt;
}

namespace {

constexpr const char* kPlanSuffix = ".restore-plan";

// A plan of a restore ("restore:{name}") or of a database set aside
// ("aside:{name}") under way: the dated name the damaged files take.
struct Plan {
  bool restore = false;
  fs::path kept;
};

std::optional<Plan> read_plan(const fs::path& plan, fs_seam::FileSystem& fs) {
  auto text = fs.read_file(plan);
  if (!text) return std::nullopt;
  Plan read;
  std::string name;
  if (text->starts_with("restore:")) {
    read.restore = true;
    name = text->substr(8);
  } else if (text->starts_with("aside:")) {
    name = text->substr(6);
  } else {
    return std::nullopt;
  }
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  read.kept = plan.parent_path() / name;
  return read;
}

bool exists_in(fs_seam::FileSystem& fs, const fs::path& path) {
  auto status = fs.lstat(path);
  return !status || status->exists();
}

// Why `path` (present) could not be moved aside: a mount of its own, or a
// file the file system keeps immutable or append-only; nullopt when
// nothing tells it apart.
std::optional<std::string> unmovable(const fs::path& path, dev_t dir_device) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_dev != dir_device) return os_error::text(EBUSY);
  auto opened = private_file::open_regular(path, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::nullopt;
  int flags = 0;
  if (::ioctl(opened->get(), FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
    return os_error::text(EPERM);
  }
  return std::nullopt;
}

Error restore_failed(const fs::path& path, const std::string& reason) {
  const std::string shown = path.string();
  return Error(ErrorCode::DatabaseRestoreFailed, {{"path", shown}, {"reason", reason}},
               "恢复技能库失败，所有文件保持原样：" + shown + "：" + reason);
}

// The database's files that a restore moves aside (companions first, the
// file itself last), each checked movable, and the directory writable.
Result<std::vector<fs::path>> movable_files(const fs::path& db_path) {
  const fs::path dir = db_path.parent_path();
  struct statvfs volume {};
  if (::statvfs(dir.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
    return Err(restore_failed(dir, os_error::text(EROFS)));
  }
  struct stat dir_st {};
  if (::stat(dir.c_str(), &dir_st) != 0) return Err(restore_failed(dir, os_error::text(errno)));
  if (::access(dir.c_str(), W_OK) != 0) return Err(restore_failed(dir, os_error::text(errno)));
  std::vector<fs::path> moved;
  for (const char* suffix : {"-wal", "-shm", "-journal", ""}) {
    const fs::path file = db_path.native() + suffix;
    if (!present(file)) continue;
    if (auto why = unmovable(file, dir_st.st_dev)) return Err(restore_failed(file, *why));
    moved.push_back(file);
  }
  return moved;
}

// Writes the plan naming `kept` (through a temporary sibling).
Result<void> write_plan(const fs::path& plan, bool restore, const fs::path& kept,
                        fs_seam::FileSystem& fs) {
  const fs::path plan_tmp = plan.native() + ".tmp";
  if (auto written =
          fs.write_file(plan_tmp, (restore ? "restore:" : "aside:") + kept.filename().native());
      !written) {
    (void)fs.remove(plan_tmp);
    return Err(restore_failed(plan, written.error().reason()));
  }
  if (auto placed = fs.rename(plan_tmp, plan); !placed) {
    (void)fs.remove(plan_tmp);
    return Err(restore_failed(plan, placed.error().reason()));
  }
  sync_dir(plan.parent_path());
  return Ok();
}

// Moves `moved` aside under `kept`'s name; a failure undoes every move.
Result<void> move_aside(const fs::path& db_path, const std::vector<fs::path>& moved,
                        const fs::path& kept, fs_seam::FileSystem& fs) {
  for (const fs::path& file : moved) {
    const std::string suffix = file.native().substr(db_path.native().size());
    if (auto aside = fs.rename(file, kept.native() + suffix); !aside) {
      const Error failed = restore_failed(file, aside.error().reason());
      if (settle_interrupted_restore(db_path, fs) == 0) {
        log::error(kTarget, "a failed restore could not be undone; the next start settles it");
      }
      return Err(failed);
    }
  }
  return Ok();
}

}  // namespace

std::size_t settle_interrupted_restore(const fs::path& db_path, fs_seam::FileSystem& fs) {
  const fs::path copy = db_path.native() + kCopySuffix;
  const fs::path plan = db_path.native() + kPlanSuffix;
  const auto planned = read_plan(plan, fs);
  const fs::path plan_tmp = plan.native() + ".tmp";
  if (exists_in(fs, plan_tmp)) (void)fs.remove(plan_tmp);
  if (!planned) {
    // Without a plan nothing was moved yet: what is there is only an
    // unfinished copy of a backup.
    bool settled = false;
    if (exists_in(fs, copy)) settled = fs.remove(copy).has_value();
    if (exists_in(fs, plan)) settled = fs.remove(plan).has_value() || settled;
    if (settled)
      log::warn(kTarget, "removed what an unfinished restore left before its first move");
    return settled ? 1 : 0;
  }
  const fs::path* const kept = &planned->kept;
  const bool have_copy = exists_in(fs, copy);
  const bool have_db = exists_in(fs, db_path);
  if (planned->restore && have_copy && !have_db) {
    // The damaged file is aside already: the restore is finished.
    if (!fs.rename(copy, db_path)) return 0;
    log::warn(kTarget, "finished a restore of the library database that was cut short");
  } else if (!planned->restore || have_copy || !have_db) {
    // Nothing replaced the damaged file yet (or a database set aside still
    // has its plan): every move is undone.
    if (!have_db && exists_in(fs, *kept) && !fs.rename(*kept, db_path)) return 0;
    for (const char* companion : kCompanions) {
      const fs::path aside = kept->native() + companion;
      const fs::path home = db_path.native() + companion;
      if (exists_in(fs, aside) && !exists_in(fs, home) && !fs.rename(aside, home)) return 0;
    }
    if (have_copy && !fs.remove(copy)) return 0;
    log::warn(kTarget, "undid a restore of the library database that was cut short");
  }
  if (!fs.remove(plan)) return 0;
  sync_dir(db_path.parent_path());
  return 1;
}

Result<Restored> restore_newest_backup(const fs::path& db_path,
                                       std::chrono::system_clock::time_point now,
                                       fs_seam::FileSystem& fs) {
  const fs::path dir = db_path.parent_path();
  const fs::path backup_dir = dir / kBackupDirName;
  const fs::path copy = db_path.native() + kCopySuffix;
  const fs::path plan = db_path.native() + kPlanSuffix;
  (void)settle_interrupted_restore(db_path, fs);
  if (exists_in(fs, plan) || exists_in(fs, copy)) {
    return Err(restore_failed(copy, "an earlier restore could not be settled"));
  }

  std::optional<fs::path> backup = newest_sound_backup(backup_dir);
  const std::string shown_backups = backup_dir.string();
  const auto missing = [&] {
    return Error(ErrorCode::DatabaseBackupMissing, {{"path", shown_backups}},
                 "没有可用的技能库备份：" + shown_backups + " 中没有能通过完整性检查的备份。");
  };
  if (!backup) return Err(missing());

  TARNIX_TRY(std::vector<fs::path> moved, movable_files(db_path));

  auto source = private_file::open_regular(*backup, O_RDONLY);
  if (!source) return Err(restore_failed(*backup, os_error::text(source.error())));
  auto copied = fs.stream_new_file(
      copy, 0600,
      [&](const fs_seam::ChunkSink& sink) -> Result<void> {
        char buffer[1 << 16];
        for (;;) {
          const ssize_t got = ::read(source->get(), buffer, sizeof buffer);
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) return Err(os_error::failure(errno));
          if (got == 0) return Ok();
          TARNIX_CHECK(sink(std::string_view(buffer, static_cast<std::size_t>(got))));
        }
      },
      /*sync=*/true);
  if (!copied) {
    (void)fs.remove(copy);
    return Err(restore_failed(copy, copied.error().reason()));
  }
  if (!passes_integrity_check(copy)) {
    (void)fs.remove(copy);
    return Err(missing());
  }

  const fs::path kept = free_kept_name(dir, now);
  // The plan names where the damaged files go before the first of them
  // moves: a stop from here on is finished or undone by the next start.
  if (auto planned = write_plan(plan, true, kept, fs); !planned) {
    (void)fs.remove(copy);
    return Err(std::move(planned).error());
  }
  // The damaged database's companions first: a -wal left in place would be
  // read into the restored file. The database file last of all.
  TARNIX_CHECK(move_aside(db_path, moved, kept, fs));
  if (auto placed = fs.rename(copy, db_path); !placed) {
    const Error failed = restore_failed(db_path, placed.error().reason());
    // The damaged file goes back where it was.
    (void)fs.rename(kept, db_path);
    (void)settle_interrupted_restore(db_path, fs);
    return Err(failed);
  }
  sync_dir(dir);
  if (auto done = fs.remove(plan); !done) {
    log::warn(kTarget, "the finished restore's plan stays until the next start: {}",
              done.error().reason());
  }
  sync_dir(dir);
  log::warn(kTarget, "restored the library database from {}; the damaged one is kept as {}",
            backup->string(), log::path(kept));
  return Restored{*backup, kept};
}

Result<fs::path> set_aside(const fs::path& db_path, std::chrono::system_clock::time_point now,
                           fs_seam::FileSystem& fs) {
  const fs::path plan = db_path.native() + kPlanSuffix;
  (void)settle_interrupted_restore(db_path, fs);
  if (exists_in(fs, plan) || exists_in(fs, db_path.native() + kCopySuffix)) {
    return Err(restore_failed(plan, "an earlier restore could not be settled"));
  }
  TARNIX_TRY(std::vector<fs::path> moved, movable_files(db_path));
  const fs::path kept = free_kept_name(db_path.parent_path(), now);
  TARNIX_CHECK(write_plan(plan, false, kept, fs));
  TARNIX_CHECK(move_aside(db_path, moved, kept, fs));
  // With every file aside the next opening makes a new database: the move
  // is done, and the plan goes.
  if (auto done = fs.remove(plan); !done) {
    // Left, the plan would put the damaged file back at the next start.
    (void)fs.rename(kept, db_path);
    (void)settle_interrupted_restore(db_path, fs);
    return Err(restore_failed(plan, done.error().reason()));
  }
  sync_dir(db_path.parent_path());
  log::warn(kTarget, "the damaged library database is kept as {}; a new one starts",
            log::path(kept));
  return kept;
}

}  // namespace tarnix::db::damage
