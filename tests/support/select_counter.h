// Counts the SELECT statements a connection runs while the counter lives,
// for tests that check a pass reads its rows in bulk rather than row by row.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string_view>

#include "db/sqlite.h"

namespace tarnix::testing {

class SelectCounter {
 public:
  explicit SelectCounter(db::Connection& conn) : db_(conn.raw()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &SelectCounter::on_statement, this);
  }
  ~SelectCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  SelectCounter(const SelectCounter&) = delete;
  SelectCounter& operator=(const SelectCounter&) = delete;

  std::size_t selects() const { return selects_; }

 private:
  static int on_statement(unsigned, void* self, void*, void* sql) {
    if (std::string_view(static_cast<const char*>(sql)).starts_with("SELECT")) {
      ++static_cast<SelectCounter*>(self)->selects_;
    }
    return 0;
  }

  sqlite3* db_;
  std::size_t selects_ = 0;
};

}  // namespace tarnix::testing
