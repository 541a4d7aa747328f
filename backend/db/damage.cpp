#include "db/damage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "db/backup.h"
#include "db/db.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/private_file.h"

namespace tarnix::db::damage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tarnix_lib::db::damage";
// A fixed name beside the database: a leftover is found by the next run, and the final rename
// stays within one directory.
constexpr const char* kCopySuffix = ".restoring";
constexpr std::array<const char*, 3> kCompanions = {"-wal", "-shm", "-journal"};

// Uses lstat, so a dangling symbolic link counts as present and its name is not reused.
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
  // The name is probed, not reserved. If "X.db" is free but "X.db-wal" exists, n=1 is rejected and
  // "X-2.db" is tried.
  for (int n = 1;; ++n) {
    const fs::path candidate = dir / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".db");
    bool taken = present(candidate);
    for (const char* companion : kCompanions) {
      taken = taken || present(candidate.native() + companion);
    }
    if (!taken) return candidate;
  }
}

// rename replaces an existing target without a word, so callers pass a `to` they have just found
// free or missing.
Result<void> rename_or_fail(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Err(os_error::failure(errno));
  return Ok();
}

// Copies the regular file `from` to a new file `to` (0600, never over an
// existing one) and syncs it.
Result<void> copy_synced(const fs::path& from, const fs::path& to) {
  auto source = private_file::open_regular(from, O_RDONLY);
  if (!source) return Err(os_error::failure(source.error()));
  // O_EXCL makes an existing `to` an error, which is why the restore moves a leftover copy away
  // first.
  auto target = private_file::open_regular(to, O_WRONLY | O_CREAT | O_EXCL);
  if (!target) return Err(os_error::failure(target.error()));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(source->get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Err(os_error::failure(errno));
    if (got == 0) break;
    if (const int err = private_file::write_all(target->get(),
                                                std::string_view(buffer, static_cast<size_t>(got)));
        err != 0) {
      return Err(os_error::failure(err));
    }
  }
  // The data must be on disk before a rename gives it the database's name; otherwise a power loss
  // could leave that name on incomplete content.
  if (::fsync(target->get()) != 0) return Err(os_error::failure(errno));
  if (const int err = target->close(); err != 0) return Err(os_error::failure(err));
  return Ok();
}

void sync_dir(const fs::path& dir) {
  if (auto opened = private_file::open_dir(dir)) (void)::fsync(opened->fd.get());
}

// The URI that opens `path` read-only as a file nobody changes: SQLite
// neither reads nor makes a -wal or -shm beside it.
std::string immutable_uri(const fs::path& path) {
  std::string uri = "file:";
  // The bytes are unsigned because a negative char is undefined for isalnum and would index kHex
  // out of range. A space (0x20) becomes "%20"; a raw '?' would start the query part early, so it
  // becomes "%3F".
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

}  // namespace

bool is_damage(const SqliteError& error) {
  return error.primary() == SQLITE_CORRUPT || error.primary() == SQLITE_NOTADB;
}

SqlResult<bool> passes_quick_check(Connection& conn) {
  auto ok = check_answers_ok(conn, "PRAGMA quick_check");
  // Damage met while stepping becomes a plain false; a busy or I/O failure stays an error, so it
  // is not taken for damage.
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
  // An empty file opens as a valid database with no tables and answers "ok", so the count keeps it
  // from being restored as a library.
  auto tables = conn->prepare("SELECT count(*) FROM sqlite_master WHERE type='table'");
  if (!tables) return false;
  auto row = tables->step();
  return row && *row && tables->int64(0).value_or(0) > 0;
}

Result<bool> is_damaged(const fs::path& db_path) {
  if (!present(db_path)) return false;
  // Without SQLITE_OPEN_CREATE, a file that vanishes after the check above gives an error instead
  // of a new empty database.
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
    // Compares names as text, greatest first. This is newest first only while the names hold
    // fixed-width dates, since "9" sorts above "10".
    return a.filename().native() > b.filename().native();
  });
  // The full check is slow on large files, so it stops at the first candidate that passes.
  for (const auto& candidate : found) {
    if (passes_integrity_check(candidate)) return candidate;
    log::warn(kTarget, "backup {} does not pass the integrity check", log::path(candidate));
  }
  return std::nullopt;
}

Result<Restored> restore_newest_backup(const fs::path& db_path,
                                       std::chrono::system_clock::time_point now) {
  const fs::path dir = db_path.parent_path();
  const fs::path backup_dir = dir / kBackupDirName;
  const fs::path copy = db_path.native() + kCopySuffix;

  // A copy an earlier restore left behind may hold the damaged database
  // (a stop right after the exchange): it is kept, never overwritten.
  if (present(copy)) {
    const fs::path kept = free_kept_name(dir, now);
    TARNIX_CHECK(rename_or_fail(copy, kept));
    log::warn(kTarget, "a copy an earlier restore left is kept as {}", log::path(kept));
  }

  std::optional<fs::path> backup = newest_sound_backup(backup_dir);
  if (!backup) {
    const std::string shown = backup_dir.string();
    return Err(ErrorCode::DatabaseBackupMissing, {{"path", shown}},
               "没有可用的技能库备份：" + shown + " 中没有能通过完整性检查的备份。");
  }
  // A partial copy is removed, or the next run would keep it as if it held a damaged database.
  if (auto copied = copy_synced(*backup, copy); !copied) {
    (void)::unlink(copy.c_str());
    return Err(std::move(copied).error());
  }
  // Checks what was really written, before anything of the damaged database is moved.
  if (!passes_integrity_check(copy)) {
    (void)::unlink(copy.c_str());
    return Err(ErrorCode::DatabaseBackupMissing, {{"path", backup_dir.string()}},
               "没有可用的技能库备份：" + backup_dir.string() + " 中没有能通过完整性检查的备份。");
  }

  // Chosen after any leftover was renamed: if that took the plain name in the same second, this
  // one gets "-2".
  const fs::path kept = free_kept_name(dir, now);
  // The damaged database's companions first: a -wal left in place would be
  // read into the restored file.
  for (const char* companion : kCompanions) {
    const fs::path from = db_path.native() + companion;
    if (!present(from)) continue;
    TARNIX_CHECK(rename_or_fail(from, kept.native() + companion));
  }
  if (present(db_path)) {
    // The exchange needs both names to exist, hence the test above. Afterwards `copy` names the
    // damaged file, which the next rename moves to `kept`.
    if (::syscall(SYS_renameat2, AT_FDCWD, copy.c_str(), AT_FDCWD, db_path.c_str(),
                  /*RENAME_EXCHANGE*/ 2u) != 0) {
      return Err(os_error::failure(errno));
    }
    TARNIX_CHECK(rename_or_fail(copy, kept));
  } else {
    TARNIX_CHECK(rename_or_fail(copy, db_path));
  }
  // Comes after the last rename, so one directory sync covers them all.
  sync_dir(dir);
  log::warn(kTarget, "restored the library database from {}; the damaged one is kept as {}",
            backup->string(), log::path(kept));
  return Restored{*backup, kept};
}

}  // namespace tarnix::db::damage
