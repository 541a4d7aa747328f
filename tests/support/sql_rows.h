// The rows of a query as text, for comparing database contents in tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/sqlite.h"

namespace tarnix::testing {

// One line per row, its columns as text joined with "|", NULL as "NULL".
// A query that cannot be prepared fails the test and gives no rows.
inline std::vector<std::string> query_rows(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  while (stmt && stmt->step().value_or(false)) {
    std::string line;
    for (int i = 0; i < stmt->column_count(); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt->raw(), i);
      line += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace tarnix::testing
