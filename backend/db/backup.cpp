#include "db/backup.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "db/damage.h"
#include "db/db.h"
#include "util/clock.h"
#include "util/os_error.h"
#include "util/private_file.h"
#include "util/utf8.h"

namespace tarnix::db::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFinishedSuffix = ".db";
constexpr std::string_view kTempSuffix = ".db.tmp";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string entry_name(const fs::path& path) {
  return utf8::lossy(path.filename().native());
}

// Removes a file (never a directory), ignoring every error.
void remove_file_quietly(const fs::path& path) {
  (void)::unlink(path.c_str());
}

// True when the directory holds a backup whose time lies less than the
// throttle interval before `now` (or after it). A directory that cannot be
// listed holds none.
bool has_recent_backup(const fs::path& dir, std::uint64_t now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto seconds = parse_backup_seconds(entry_name(it->path()));
    if (!seconds) continue;
    std::uint64_t age = now > *seconds ? now - *seconds : 0;
    if (age < kThrottleSeconds) return true;
  }
  return false;
}

// True when the file is a database whose library_skills table has a row.
// Opened read-only: a backup is never changed.
bool holds_library_records(const fs::path& path) {
  auto conn = Connection::open(path.native(), SQLITE_OPEN_READONLY);
  if (!conn) return false;
  auto stmt = conn->prepare("SELECT EXISTS (SELECT 1 FROM library_skills)");
  if (!stmt) return false;
  auto row = stmt->step();
  return row && *row && stmt->boolean(0).value_or(false);
}

// The finished backups in `dir` (name bytes and path), sorted by name; the
// leftover temporary copies are deleted on the way when `drop_leftovers`.
std::vector<std::pair<std::string, fs::path>> list_finished(const fs::path& dir,
                                                            bool drop_leftovers) {
  std::vector<std::pair<std::string, fs::path>> finished;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return finished;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string raw = it->path().filename().native();
    std::string name = utf8::lossy(raw);
    if (!starts_with(name, kBackupPrefix)) continue;
    if (ends_with(name, kTempSuffix)) {
      if (drop_leftovers) remove_file_quietly(it->path());
    } else if (ends_with(name, kFinishedSuffix)) {
      finished.emplace_back(std::move(raw), it->path());
    }
  }
  std::sort(finished.begin(), finished.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return finished;
}

// Deletes leftover temporary copies and all but the kKeepBackups finished
// backups with the greatest names, keeping the newest backup that holds
// library records besides. Errors are ignored.
void prune(const fs::path& dir) {
  const auto finished = list_finished(dir, /*drop_leftovers=*/true);
  if (finished.size() <= kKeepBackups) return;
  std::size_t with_records = finished.size();
  for (std::size_t i = finished.size(); i-- > 0;) {
    if (holds_library_records(finished[i].second)) {
      with_records = i;
      break;
    }
  }
  for (std::size_t i = 0; i + kKeepBackups < finished.size(); ++i) {
    if (i != with_records) remove_file_quietly(finished[i].second);
  }
}

}  // namespace

void make_backups_private(const fs::path& dir) {
  auto opened = private_file::open_dir(dir);
  if (!opened) return;  // none yet, or a link (refused with a warning)
  if (private_file::tighten(opened->fd.get(), private_file::kDirMode, dir) != 0) return;
  for (const auto& backup : list_finished(dir, /*drop_leftovers=*/false)) {
    (void)private_file::tighten_path(backup.second, private_file::kFileMode);  // best effort
  }
}

std::optional<fs::path> newest_backup_with_records(const fs::path& dir) {
  const auto finished = list_finished(dir, /*drop_leftovers=*/false);
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
    if (holds_library_records(it->second)) return it->second;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_backup_seconds(std::string_view name) {
  const std::string_view prefix = kBackupPrefix;
  if (name.size() < prefix.size() + kFinishedSuffix.size() + 1) return std::nullopt;
  if (!starts_with(name, prefix) || !ends_with(name, kFinishedSuffix)) return std::nullopt;
  std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - kFinishedSuffix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<BackupOutcome> backup_before_migration(Connection& conn, const fs::path& db_path) {
  return backup_before_migration(conn, db_path, clock::current()->system_now());
}

Result<BackupOutcome> backup_before_migration(Connection& conn, const fs::path& db_path,
                                              std::chrono::system_clock::time_point now) {
  // 1. A database without user tables has nothing worth keeping.
  {
    auto count = [&conn]() -> SqlResult<std::int64_t> {
      TARNIX_TRY(Statement stmt,
                 conn.prepare("SELECT count(*) FROM sqlite_master WHERE type='table' "
                              "AND name NOT LIKE 'sqlite_%'"));
      TARNIX_TRY(bool row, stmt.step());
      if (!row) return tl::unexpected(no_rows_error());
      return stmt.int64(0);
    }();
    if (!count) return Err("读取数据库 schema 失败: " + count.error().message);
    if (*count == 0) return BackupOutcome();
  }

  // 2. The backup directory sits beside the database file.
  if (!db_path.has_relative_path()) return Err("数据库路径没有父目录");
  const fs::path dir = db_path.parent_path() / kBackupDirName;

  // 3. Whole seconds since the Unix epoch.
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) {
    auto before = std::chrono::duration_cast<std::chrono::duration<double>>(-since_epoch).count();
    return Err("系统时间异常: clock is " + std::to_string(before) + " s before the Unix epoch");
  }
  const auto seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());

  // 4. At most one backup per throttle interval.
  if (has_recent_backup(dir, seconds)) return BackupOutcome();

  // A damaged database never becomes a backup: the older, sound ones are
  // what a restore needs.
  if (auto sound = damage::passes_quick_check(conn); !sound || !*sound) {
    return Err("数据库快照失败: " +
               (sound ? std::string("database disk image is malformed") : sound.error().message));
  }

  // 5. Private (0700), and never a link: the prune below deletes in it.
  auto made = private_file::ensure_dir(dir);
  if (!made) return Err("创建备份目录失败: " + os_error::description(made.error()));

  // 6. Write the copy to a temporary sibling. The path is bound as a
  // parameter, never spliced into the statement.
  const std::string stem = std::string(kBackupPrefix) + std::to_string(seconds);
  const fs::path temp = dir / (stem + std::string(kTempSuffix));
  const fs::path finished = dir / (stem + std::string(kFinishedSuffix));
  // Made first, empty and 0600, so that the copy is private from its first
  // byte (SQLite would create it 0644).
  if (const int err = private_file::prepare_file(temp); err != 0) {
    remove_file_quietly(temp);
    return Err("数据库快照失败: " + os_error::description(err));
  }
  auto copied = [&]() -> SqlResult<void> {
    TARNIX_TRY(Statement vacuum, conn.prepare("VACUUM INTO ?1"));
    TARNIX_CHECK(vacuum.bind(1, temp.native()));
    return vacuum.run();
  }();
  if (!copied) {
    remove_file_quietly(temp);
    return Err("数据库快照失败: " + copied.error().message);
  }

  // 7.
  std::error_code ec;
  fs::rename(temp, finished, ec);
  if (ec) {
    remove_file_quietly(temp);
    return Err("快照落盘失败: " + os_error::description(ec));
  }

  // 8.
  prune(dir);
  return BackupOutcome(finished);
}

}  // namespace tarnix::db::backup
