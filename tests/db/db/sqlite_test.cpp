// The per-connection statement cache and the relaxed commits, on a real
// database file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "support/temp_dir.h"

namespace tarnix::db {
namespace {

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened =
        Connection::open((tmp / "cache.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened) << opened.error().message;
    conn = std::move(*opened);
    ASSERT_TRUE(conn.exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  }

  // The values of ?1 and of the rows of `stmt`, read to the end.
  static std::vector<std::string> rows(Statement& stmt) {
    std::vector<std::string> out;
    for (;;) {
      auto more = stmt.step();
      EXPECT_TRUE(more) << more.error().message;
      if (!more || !*more) break;
      out.push_back(stmt.is_null(0) ? "null" : std::to_string(*stmt.int64(0)));
    }
    return out;
  }

  testing::TempDir tmp;
  Connection conn;
};

constexpr const char* kSelect = "SELECT ?1 FROM t WHERE n <= 2 ORDER BY n";

TEST_F(StatementCacheTest, OneCompiledStatementServesEveryUse) {
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = conn.prepare_cached(kSelect);
    ASSERT_TRUE(stmt);
    first = (*stmt)->raw();
    ASSERT_TRUE((*stmt)->bind(1, 7));
    // Left after one row: handed back reset, with its binding cleared.
    ASSERT_TRUE((*stmt)->step().value_or(false));
    EXPECT_EQ(conn.cached_statement_count(), 1u);
  }
  EXPECT_EQ(conn.cached_statement_count(), 1u);
  {
    auto again = conn.prepare_cached(kSelect);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->raw(), first);
    EXPECT_EQ(rows(**again), (std::vector<std::string>{"null", "null"}));
    // The same text in use twice at once: a second statement of its own,
    // not kept.
    auto nested = conn.prepare_cached(kSelect);
    ASSERT_TRUE(nested);
    EXPECT_NE((*nested)->raw(), first);
    ASSERT_TRUE((*nested)->bind(1, 8));
    EXPECT_EQ(rows(**nested), (std::vector<std::string>{"8", "8"}));
  }
  EXPECT_EQ(conn.cached_statement_count(), 1u);
  EXPECT_EQ(conn.prepare_cached(kSelect).value()->raw(), first);

  // A statement handed back holds no read on the table: it can be dropped.
  EXPECT_TRUE(conn.execute_cached("INSERT INTO t VALUES (?1)", 4));
  { ASSERT_TRUE(conn.prepare_cached(kSelect).value()->step().value_or(false)); }
  auto dropped = conn.exec("DROP TABLE t");
  EXPECT_TRUE(dropped) << dropped.error().message;
}

TEST_F(StatementCacheTest, FailuresAreNotCachedAndACacheFollowsItsConnection) {
  auto bad = conn.prepare_cached("SELECT n FROM nowhere");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no such table: nowhere");
  EXPECT_EQ(conn.cached_statement_count(), 0u);

  { ASSERT_TRUE(conn.prepare_cached(kSelect)); }
  Connection moved = std::move(conn);
  EXPECT_EQ(moved.cached_statement_count(), 1u);
  auto stmt = moved.prepare_cached(kSelect);
  ASSERT_TRUE(stmt);
  ASSERT_TRUE((*stmt)->bind(1, 5));
  EXPECT_EQ(rows(**stmt), (std::vector<std::string>{"5", "5"}));
  // Closing the connection while a statement is lent out is safe: the
  // statement is finalised when it comes back.
  moved = Connection();
}

TEST_F(StatementCacheTest, AFullCacheStartsOver) {
  for (std::size_t i = 0; i < StatementCache::kCapacity; ++i) {
    ASSERT_TRUE(conn.prepare_cached("SELECT " + std::to_string(i)));
  }
  EXPECT_EQ(conn.cached_statement_count(), StatementCache::kCapacity);
  ASSERT_TRUE(conn.prepare_cached("SELECT 0"));  // already kept: no emptying
  EXPECT_EQ(conn.cached_statement_count(), StatementCache::kCapacity);
  ASSERT_TRUE(conn.prepare_cached("SELECT 'one more'"));
  EXPECT_EQ(conn.cached_statement_count(), 1u);
}

// A page cache takes memory as it reads pages: a statement that builds a
// transient table (DISTINCT over a column with no index) costs the few
// pages it fills, not a bulk of twenty pages made up front for each cache.
TEST(PageCacheTest, ATransientTableTakesOnlyThePagesItUses) {
  testing::TempDir tmp;
  auto opened =
      Connection::open((tmp / "bulk.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened) << opened.error().message;
  Connection conn = std::move(*opened);
  ASSERT_TRUE(conn.exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (2);"));
  auto stmt = conn.prepare("SELECT DISTINCT n FROM t");
  ASSERT_TRUE(stmt) << stmt.error().message;
  sqlite3_int64 before = 0;
  sqlite3_int64 high = 0;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &high, 1), SQLITE_OK);
  ASSERT_GT(before, 0) << "SQLite keeps no memory statistics here";
  int rows = 0;
  while (stmt->step().value_or(false)) ++rows;
  EXPECT_EQ(rows, 2);
  sqlite3_int64 now = 0;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &high, 0), SQLITE_OK);
  EXPECT_LT(high - before, 40 * 1024);
}

// A relaxed transaction commits with synchronous=NORMAL, and the
// connection's own level (FULL or EXTRA) is back however it ended; the
// relaxed object made inside an open transaction, where SQLite refuses the
// change, changes nothing.
TEST(RelaxedCommitsTest, ARelaxedTransactionRunsAtNormalAndGivesTheLevelBack) {
  testing::TempDir tmp;
  auto opened =
      Connection::open((tmp / "relaxed.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened) << opened.error().message;
  Connection conn = std::move(*opened);
  ASSERT_TRUE(conn.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (n INTEGER);"));
  const auto level = [&conn] {
    auto stmt = conn.prepare("PRAGMA synchronous");
    return stmt && stmt->step().value_or(false) ? stmt->int64(0).value_or(-1) : -1;
  };
  struct Case {
    const char* name;
    const char* own_level;
    std::int64_t own;
    bool commit;
  };
  for (const Case& c : {Case{"committed", "PRAGMA synchronous=FULL", 2, true},
                        Case{"rolled back", "PRAGMA synchronous=FULL", 2, false},
                        Case{"committed from EXTRA", "PRAGMA synchronous=EXTRA", 3, true}}) {
    ASSERT_TRUE(conn.exec(c.own_level));
    {
      auto tx = Transaction::begin_relaxed(conn);
      ASSERT_TRUE(tx) << tx.error().message;
      EXPECT_EQ(level(), 1) << c.name;
      ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (1)"));
      if (c.commit) {
        ASSERT_TRUE(tx->commit());
      } else {
        tx->rollback();
      }
      EXPECT_EQ(level(), c.own) << c.name;
    }
    EXPECT_EQ(level(), c.own) << c.name;
    {
      const RelaxedCommits relaxed(conn);
      EXPECT_EQ(level(), 1) << c.name;
    }
    EXPECT_EQ(level(), c.own) << c.name;
    {
      auto plain = Transaction::begin(conn);
      ASSERT_TRUE(plain) << plain.error().message;
      const RelaxedCommits inside(conn);
      EXPECT_EQ(level(), c.own) << c.name;
    }
    EXPECT_EQ(level(), c.own) << c.name;
  }
}

}  // namespace
}  // namespace tarnix::db
