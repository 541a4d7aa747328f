// The library database's health, and putting a damaged one right.
#pragma once

#include <filesystem>

#include "ipc/dispatcher.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::commands::database {

// {"damaged": bool, "backupsDir": string, "backup": string | null}: whether
// the database in `data_dir` is damaged (start-up found it so, or it fails
// SQLite's quick check now) and, when it is, the newest backup that passes
// the integrity check (null when none does). Only reads.
Result<json::Json> database_state(const ipc::StateRegistry& states,
                                  const std::filesystem::path& data_dir);

// Under the library lock (and this process's database lock, when it has a
// database open), checks the database again and, when it is still damaged,
// puts the newest sound backup in its place (db::damage::
// restore_newest_backup); then opens the library again (db::damage::Reopen).
// Answers {"restored": bool, "backup": string | null, "kept": string |
// null}; "restored" false when the database was sound by then (another
// process restored it). Nothing outside the data directory is touched; the
// caller scans afterwards to bring back what the disk holds.
Result<json::Json> restore_database(const ipc::StateRegistry& states,
                                    const std::filesystem::path& data_dir);

// Registers, async:
//   library_database_state    -> database_state
//   restore_library_database  -> restore_database
void register_database_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::database
