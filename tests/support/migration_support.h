// Helpers for tests that bring a database to an older schema, seed rows of
// that shape and then let the runner apply the rest of the migrations.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/migrations.h"
#include "db/sqlite.h"

namespace tarnix::testing::migration {

// Opens (creating) a database file the way the migration runner sees it:
// foreign keys off, the ledger in place.
inline db::Connection open_bare(const std::filesystem::path& path) {
  auto conn = db::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn) << conn.error().message;
  if (!conn) return {};
  auto ledger = db::migrations::ensure_ledger(*conn);
  EXPECT_TRUE(ledger) << ledger.error().message;
  return std::move(*conn);
}

// Position of the migration named `name` in the built-in list (fails the
// test when there is none).
inline size_t index_of(std::string_view name) {
  auto list = db::migrations::all_migrations();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == name) return i;
  }
  ADD_FAILURE() << "no migration " << name;
  return list.size();
}

// Applies the built-in migrations that come before `name`.
inline void apply_before(db::Connection& conn, std::string_view name) {
  auto list = db::migrations::all_migrations();
  auto applied = db::migrations::apply_migration_sequence(conn, list.first(index_of(name)));
  ASSERT_TRUE(applied) << applied.error().message;
}

// Applies the built-in migrations up to and including `name`.
inline void apply_through(db::Connection& conn, std::string_view name) {
  auto list = db::migrations::all_migrations();
  auto applied = db::migrations::apply_migration_sequence(conn, list.first(index_of(name) + 1));
  ASSERT_TRUE(applied) << applied.error().message;
}

// Runs SQL that must succeed; `args` bind to ?1, ?2, ...
template <class... Args>
void run(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto done = conn.execute(sql, args...);
  ASSERT_TRUE(done) << done.error().message << " in " << sql;
}

// Every row of a query, its columns joined by "|", NULL written as "NULL".
inline std::vector<std::string> rows(db::Connection& conn, std::string_view sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().message << " in " << sql;
  if (!stmt) return out;
  for (;;) {
    auto more = stmt->step();
    EXPECT_TRUE(more) << more.error().message;
    if (!more || !*more) break;
    std::string line;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) line += '|';
      if (stmt->is_null(i)) {
        line += "NULL";
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), i));
        line += text != nullptr ? text : "";
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

// The first column of the first row as text ("" when there is none).
inline std::string scalar(db::Connection& conn, std::string_view sql) {
  auto all = rows(conn, sql);
  if (all.empty()) return "";
  return all.front().substr(0, all.front().find('|'));
}

}  // namespace tarnix::testing::migration
