/*
 * Brings a SQLite database up to the built-in list of migrations, with the `_migrations` table as
 * the record of what has run. run_migrations prepares the ledger, then sends an empty database
 * through apply_to_empty_database and any other through apply_migration_sequence, which checks the
 * rows it finds and passes missing entries to apply_pending. Both paths commit a migration's text
 * and its ledger row in the same transaction, so neither lands alone. Apart from ensure_ledger and
 * run_migrations, the functions that query the ledger need it to exist already.
 */
#include "db/migrations.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "platform/sha256.h"
#include "records/portable_path.h"
#include "util/log.h"
#include "util/result.h"

namespace tarnix::db::migrations {

namespace {

constexpr std::string_view kTarget = "tarnix_lib::db::migrations";

constexpr std::string_view kCreateLedger =
    "CREATE TABLE IF NOT EXISTS _migrations ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL UNIQUE, "
    "checksum TEXT NOT NULL DEFAULT '', "
    "applied_at TEXT NOT NULL DEFAULT (datetime('now')))";

// Scans `text`, not the output, so replacements are not searched again: "\r\r\n" with "\r\n" to
// "\n" gives "\r\n". `from` must not be empty, or `pos` would stop advancing and the loop would
// not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string lf_form(std::string_view text) {
  return replace_all(text, "\r\n", "\n");
}

// Goes through the LF form first, so an existing "\r\n" does not become "\r\r\n": "a\r\nb\n" turns
// into "a\nb\n", then "a\r\nb\r\n".
std::string crlf_form(std::string_view text) {
  return replace_all(lf_form(text), "\n", "\r\n");
}

// tarnix_target_place_parent(text): the resolved parent directory of a
// deployment target text, NULL when it has none (or for a NULL argument).
void target_place_parent_function(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  // The byte count is asked for after sqlite3_value_text, which may convert the value to UTF-8;
  // the count then belongs to that text.
  const std::string_view target(text, static_cast<std::size_t>(sqlite3_value_bytes(args[0])));
  auto parent = records::canonical_target_parent(target);
  if (!parent) {
    sqlite3_result_null(context);
    return;
  }
  // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `parent` is destroyed on
  // return.
  sqlite3_result_text(context, parent->data(), static_cast<int>(parent->size()), SQLITE_TRANSIENT);
}

// Registering again on the same connection replaces the earlier definition, so both sequence
// functions can call this each time. apply_migration does not call it.
SqlResult<void> define_migration_functions(Connection& conn) {
  // Reads the file system: neither deterministic nor for use in the schema.
  const int rc = sqlite3_create_function_v2(
      conn.raw(), "tarnix_target_place_parent", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
      target_place_parent_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return tl::unexpected(conn.last_error(rc));
  return {};
}

// The checksum of `migration`: the one known beforehand, or computed now.
std::string checksum_of(const Migration& migration) {
  return migration.checksum.empty() ? migration_checksum(migration.sql)
                                    : std::string(migration.checksum);
}

// verify_checksum's rule for a stored checksum.
bool stored_checksum_passes(std::string_view stored, const Migration& migration) {
  // An empty stored value comes from a row older than the checksum column and passes unchecked.
  // The CRLF hash is computed last, only when the others fail, and accepts a row recorded from the
  // same text with CRLF line endings.
  return stored.empty() || stored == checksum_of(migration) ||
         stored == platform::sha256::sha256_hex(crlf_form(migration.sql));
}

SqlResult<void> checksum_mismatch(std::string_view name) {
  return sql_err(SQLITE_CONSTRAINT, "migration " + std::string(name) +
                                        " checksum mismatch: 迁移文件内容与已应用版本不一致");
}

// BEGIN, the text as one batch, the ledger row, COMMIT (apply_migration for
// a migration without a ledger row).
SqlResult<void> apply_pending(Connection& conn, const Migration& migration) {
  const std::string checksum = checksum_of(migration);
  TARNIX_CHECK(conn.exec("BEGIN"));
  // The result is kept instead of returned at once, since an early return would skip the ROLLBACK
  // and leave the transaction open.
  auto body = conn.exec(migration.sql);
  if (body)
    body = conn.execute("INSERT INTO _migrations (name, checksum) VALUES (?1, ?2)", migration.name,
                        checksum);
  if (!body) {
    (void)conn.exec("ROLLBACK");
    return body;
  }
  TARNIX_CHECK(conn.exec("COMMIT"));
  log::info(kTarget, "Applied migration: {}", log::name(migration.name));
  return {};
}

}  // namespace

std::string migration_checksum(std::string_view sql) {
  return platform::sha256::sha256_hex(lf_form(sql));
}

SqlResult<void> ensure_ledger(Connection& conn) {
  TARNIX_CHECK(conn.exec(kCreateLedger));
  // CREATE TABLE IF NOT EXISTS leaves an older ledger as it is, and ADD COLUMN fails on a column
  // that exists, so the columns are looked up first.
  bool has_checksum = false;
  {
    TARNIX_TRY(Statement columns, conn.prepare("PRAGMA table_info(_migrations)"));
    for (;;) {
      TARNIX_TRY(bool row, columns.step());
      if (!row) break;
      // Column 1 of table_info is the column's name; column 0 is its index.
      auto column = columns.text(1);
      if (!column) return tl::unexpected(column.error());
      if (*column == "checksum") has_checksum = true;
    }
  }
  if (!has_checksum) {
    TARNIX_CHECK(conn.exec("ALTER TABLE _migrations ADD COLUMN checksum TEXT NOT NULL DEFAULT ''"));
  }
  return {};
}

SqlResult<void> run_migrations(Connection& conn) {
  TARNIX_CHECK(ensure_ledger(conn));
  bool foreign_keys = false;
  {
    TARNIX_TRY(Statement pragma, conn.prepare("PRAGMA foreign_keys"));
    TARNIX_TRY(bool row, pragma.step());
    if (!row) return tl::unexpected(no_rows_error());
    TARNIX_TRY(foreign_keys, pragma.boolean(0));
  }
  // Needs the ledger made above, because the check counts its rows.
  TARNIX_TRY(bool empty, is_empty_database(conn));
  auto sequence = [&conn, empty] {
    return empty ? apply_to_empty_database(conn, all_migrations()) : apply_migration_sequence(conn);
  };
  if (!foreign_keys) return sequence();

  TARNIX_CHECK(conn.exec("PRAGMA foreign_keys=OFF;"));
  // Held, not checked, so that a failed sequence still reaches the line that turns foreign keys
  // back on.
  auto outcome = sequence();
  TARNIX_CHECK(conn.exec("PRAGMA foreign_keys=ON;"));
  return outcome;
}

SqlResult<bool> is_empty_database(Connection& conn) {
  // The ledger's AUTOINCREMENT makes SQLite create `sqlite_sequence`; without the 'sqlite_%'
  // filter a fresh database would count one table and not pass as empty.
  TARNIX_TRY(Statement tables,
             conn.prepare("SELECT count(*) FROM sqlite_master WHERE type='table' "
                          "AND name NOT LIKE 'sqlite_%' AND name <> '_migrations'"));
  TARNIX_TRY(bool row, tables.step());
  if (!row) return tl::unexpected(no_rows_error());
  TARNIX_TRY(std::int64_t table_count, tables.int64(0));
  if (table_count != 0) return false;
  TARNIX_TRY(Statement ledger, conn.prepare("SELECT count(*) FROM _migrations"));
  TARNIX_TRY(row, ledger.step());
  if (!row) return tl::unexpected(no_rows_error());
  TARNIX_TRY(std::int64_t applied, ledger.int64(0));
  // Ledger rows without any other table still mean "not empty": the step-by-step path then skips
  // what is recorded.
  return applied == 0;
}

SqlResult<void> apply_to_empty_database(Connection& conn, std::span<const Migration> list) {
  TARNIX_CHECK(define_migration_functions(conn));
  TARNIX_CHECK(conn.exec("BEGIN"));
  // The lambda runs at once and confines the early returns of TARNIX_CHECK, so any failure in the
  // loop arrives at the ROLLBACK below.
  auto body = [&conn, list]() -> SqlResult<void> {
    for (const Migration& migration : list) {
      TARNIX_CHECK(conn.exec(migration.sql));
      TARNIX_CHECK(conn.execute("INSERT INTO _migrations (name, checksum) VALUES (?1, ?2)",
                                migration.name, checksum_of(migration)));
    }
    return {};
  }();
  if (!body) {
    (void)conn.exec("ROLLBACK");
    return body;
  }
  TARNIX_CHECK(conn.exec("COMMIT"));
  // Logged only after the COMMIT, so a migration that was rolled back is not reported as applied.
  for (const Migration& migration : list)
    log::info(kTarget, "Applied migration: {}", log::name(migration.name));
  return {};
}

SqlResult<void> apply_migration_sequence(Connection& conn) {
  return apply_migration_sequence(conn, all_migrations());
}

SqlResult<void> apply_migration_sequence(Connection& conn, std::span<const Migration> list) {
  TARNIX_CHECK(define_migration_functions(conn));
  // The ledger is read once: applying a migration below adds its own row
  // and touches no other.
  std::map<std::string, std::string, std::less<>> ledger;
  {
    TARNIX_TRY(Statement rows, conn.prepare("SELECT name, checksum FROM _migrations"));
    for (;;) {
      TARNIX_TRY(bool row, rows.step());
      if (!row) break;
      TARNIX_TRY(std::string name, rows.text(0));
      TARNIX_TRY(std::string checksum, rows.text(1));
      ledger.emplace(std::move(name), std::move(checksum));
    }
  }
  // With A and C in the ledger and a list of A, B, C, A is checked, B applied and C checked. A
  // mismatch at C stops the run, but B stays committed. Ledger rows whose names are not in the
  // list are ignored.
  for (const Migration& migration : list) {
    if (const auto found = ledger.find(migration.name); found != ledger.end()) {
      if (!stored_checksum_passes(found->second, migration)) {
        return checksum_mismatch(migration.name);
      }
      continue;
    }
    TARNIX_CHECK(apply_pending(conn, migration));
  }
  return {};
}

SqlResult<bool> is_applied(Connection& conn, std::string_view name) {
  TARNIX_TRY(Statement lookup, conn.prepare("SELECT 1 FROM _migrations WHERE name = ?1"));
  TARNIX_CHECK(lookup.bind(1, name));
  // step() answers whether a row came back, which is the result itself.
  return lookup.step();
}

SqlResult<void> verify_checksum(Connection& conn, std::string_view name, std::string_view sql) {
  TARNIX_TRY(Statement lookup, conn.prepare("SELECT checksum FROM _migrations WHERE name = ?1"));
  TARNIX_CHECK(lookup.bind(1, name));
  TARNIX_TRY(bool row, lookup.step());
  // A name without a row is an error here, not a pass, so apply_migration asks is_applied first.
  if (!row) return tl::unexpected(no_rows_error());
  TARNIX_TRY(std::string stored, lookup.text(0));
  // This Migration carries no checksum, so checksum_of hashes the given `sql`.
  if (stored_checksum_passes(stored, Migration{name, sql})) return {};
  return checksum_mismatch(name);
}

SqlResult<void> apply_migration(Connection& conn, std::string_view name, std::string_view sql) {
  TARNIX_TRY(bool applied, is_applied(conn, name));
  if (applied) return verify_checksum(conn, name, sql);
  return apply_pending(conn, Migration{name, sql});
}

}  // namespace tarnix::db::migrations
