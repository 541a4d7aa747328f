// The schema migrations of tarnix.db and their ledger `_migrations`.
//
// A migration is a fixed (name, SQL text) pair; the 46 pairs are applied in
// list order (all in one transaction on an empty database, otherwise each
// missing one in its own transaction), and each applied one
// is recorded in `_migrations` with the SHA-256 checksum of its text. At
// every start the checksum of every applied migration is compared with the
// stored one, so a migration text never changes once it has been released:
// a correction is a new migration at the end of the list.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace tarnix::db::migrations {

struct Migration {
  std::string_view name;
  std::string_view sql;
  // migration_checksum(sql) when known beforehand (the built-in list has
  // them all); empty: computed when needed.
  std::string_view checksum = {};
};

// The 47 migrations, 001_initial_schema to 049_deployment_credential_files, in the
// order they are applied, each with its checksum. The first text begins
// with a UTF-8 BOM.
std::span<const Migration> all_migrations();

// Creates `_migrations` when missing and adds its `checksum` column (default
// '') when an older ledger lacks it; existing rows keep ''.
SqlResult<void> ensure_ledger(Connection& conn);

// ensure_ledger, then the whole sequence with foreign keys switched off
// around it when they are on (rebuilding a parent table must not cascade
// into its children): on an empty database (is_empty_database) as one
// transaction (apply_to_empty_database), otherwise each missing migration
// in its own (apply_migration_sequence). Foreign keys are switched back on whatever the
// sequence's outcome; a failure to do so is returned in place of that
// outcome. When foreign keys are off they stay off.
SqlResult<void> run_migrations(Connection& conn);

// apply_migration for each pair of the built-in list (or of `list`) in
// order; stops at the first error and returns it. The ledger must exist.
// The texts may call tarnix_target_place_parent(text), which answers
// records::canonical_target_parent of the text (NULL when it has none); it is
// defined on the connection here.
SqlResult<void> apply_migration_sequence(Connection& conn);
SqlResult<void> apply_migration_sequence(Connection& conn, std::span<const Migration> list);

// Applies one migration that has no ledger row: BEGIN, the text as one
// batch, the ledger row with its checksum, COMMIT; a failure of the text or
// of the ledger insert is rolled back and returned, a failed COMMIT is
// returned as it is. For a migration that has a row it only checks the
// checksum (verify_checksum) and writes nothing.
SqlResult<void> apply_migration(Connection& conn, std::string_view name, std::string_view sql);

// True when the database holds no table but an empty `_migrations` ledger
// (which must exist).
SqlResult<bool> is_empty_database(Connection& conn);

// Applies every migration of `list` to an empty database in one
// transaction: BEGIN, each text as one batch followed by its ledger row,
// COMMIT, then one "Applied migration: {name}" log line each. The schema is
// the one the step-by-step sequence makes; a failure rolls the whole
// transaction back (the database stays empty) and is returned.
SqlResult<void> apply_to_empty_database(Connection& conn, std::span<const Migration> list);

// True when `_migrations` has a row named `name`.
SqlResult<bool> is_applied(Connection& conn, std::string_view name);

// Compares the stored checksum of the applied migration `name` with `sql`:
// it passes when the stored text is '', the checksum of `sql`, or the
// checksum of `sql` with CRLF line endings. Otherwise an SqliteError with
// code SQLITE_CONSTRAINT and the message
// "migration {name} checksum mismatch: 迁移文件内容与已应用版本不一致".
SqlResult<void> verify_checksum(Connection& conn, std::string_view name, std::string_view sql);

// SHA-256 of `sql` with every "\r\n" turned into "\n", as 64 lowercase hex
// characters. A leading BOM is hashed like any other bytes.
std::string migration_checksum(std::string_view sql);

}  // namespace tarnix::db::migrations
