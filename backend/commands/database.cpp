/*
 * Reports whether the library database file is damaged and, on request, puts a sound backup in its
 * place. Both functions work from the data directory and the state registry, which says whether
 * start-up failed and whether this process has a database open. The restore replaces the file
 * under a lock, releases the lock, and then runs the registered reopen step before it answers.
 */
#include "commands/database.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "db/damage.h"
#include "db/db.h"
#include "platform/paths.h"
#include "util/clock.h"
#include "util/process_lock.h"

namespace tarnix::commands::database {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

// `why` is empty when the states are available. Start-up failures with another code give false,
// since a backup would not cure them.
bool started_damaged(const ipc::StateRegistry& states) {
  auto why = states.unavailable();
  return why && why->code() == ErrorCode::DatabaseDamaged;
}

}  // namespace

Result<Json> database_state(const ipc::StateRegistry& states,
                            const std::filesystem::path& data_dir) {
  const auto db_file = data_dir / db::kDatabaseFileName;
  bool damaged = false;
  // The file is examined only if start-up blamed damage or a database is open. Otherwise, say
  // after start-up failed for another reason, `damaged` stays false without a look at the file.
  if (started_damaged(states) || states.get<db::DbState>() != nullptr) {
    TARNIX_TRY(damaged, db::damage::is_damaged(db_file));
  }
  const auto backups = data_dir / db::kBackupDirName;
  Json answer = {{"damaged", damaged}, {"backupsDir", backups.string()}, {"backup", nullptr}};
  if (damaged) {
    if (auto sound = db::damage::newest_sound_backup(backups)) answer["backup"] = sound->string();
  }
  return answer;
}

Result<Json> restore_database(const ipc::StateRegistry& states,
                              const std::filesystem::path& data_dir) {
  const auto db_file = data_dir / db::kDatabaseFileName;
  std::optional<db::damage::Restored> restored;
  {
    // This process's own connection, when it has one, waits while the file
    // changes under it; the library lock keeps every other process out.
    std::optional<db::DbState::AccessGuard> own;
    // Declared outside the branches so that whichever lock is taken lasts to the end of the block,
    // across both the check and the restore.
    process_lock::ProcessLock held;
    if (auto state = states.get<db::DbState>()) {
      TARNIX_TRY(auto guard, state->lock(db::Access::Change));
      own.emplace(std::move(guard));
    } else {
      TARNIX_TRY(held, process_lock::acquire(data_dir / db::kLockFileName));
    }
    // Checked again under the lock, because an earlier answer may be stale; a database that is
    // sound by now must not be overwritten with an older backup.
    TARNIX_TRY(bool damaged, db::damage::is_damaged(db_file));
    if (damaged) {
      TARNIX_TRY(restored,
                 db::damage::restore_newest_backup(db_file, clock::current()->system_now()));
    }
  }
  // Runs after the block has released its locks, and also when nothing was restored, so a file
  // that another process repaired gets opened too. If it fails, the caller gets the error although
  // a restored file may already be in place.
  if (auto reopen = states.get<db::damage::Reopen>()) TARNIX_CHECK(reopen->run());
  Json answer = {{"restored", restored.has_value()}, {"backup", nullptr}, {"kept", nullptr}};
  if (restored) {
    answer["backup"] = restored->backup.string();
    answer["kept"] = restored->kept.string();
  }
  return answer;
}

void register_database_commands(ipc::Dispatcher& d) {
  d.add("library_database_state", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto data_dir, platform::paths::app_data_dir());
    return database_state(inv.states(), data_dir);
  });
  d.add("restore_library_database", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto data_dir, platform::paths::app_data_dir());
    return restore_database(inv.states(), data_dir);
  });
}

}  // namespace tarnix::commands::database
