// The audit log against a real, migrated database.
#include "db/audit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "support/store_fixture.h"
#include "util/uuid.h"

namespace tarnix::testing {
namespace {

using AuditTest = StoreTest;

// Records audit events through db::audit::record_event on the fixture's connection, then reads
// local_audit_events back with raw SQL, so the stored row is checked and not just the returned
// value. One test pins the exact metadata text, one the generated ids and times, and one drives
// the call into errors and counts rows afterwards; that count of zero relies on the fixture
// starting with an empty audit table.
TEST_F(AuditTest, MetadataIsCompactWithSortedKeysAtEveryLevel) {
  json::Json metadata = json::Json::object();
  metadata["slug"] = "演示";
  metadata["relPath"] = ".spaces/w1/演示";
  metadata["nested"] = {{"z", 1},
                        {"a", json::Json::array({json::Json{{"y", true}, {"b", nullptr}}})}};
  auto recorded = db::audit::record_event(conn_, "library_ingest", "library_skill",
                                          std::string("e1"), "success", std::nullopt, metadata);
  ASSERT_TRUE(recorded) << recorded.error().display();

  // The keys went in as slug, relPath, nested, and z before a; they come out sorted, even in the
  // object inside the array. The text has no spaces, and the Chinese characters stay as UTF-8
  // instead of becoming escapes.
  EXPECT_EQ(
      query_text("SELECT metadata_json FROM local_audit_events"),
      R"({"nested":{"a":[{"b":null,"y":true}],"z":1},"relPath":".spaces/w1/演示","slug":"演示"})");
  EXPECT_EQ(
      query_text("SELECT operation || '/' || resource_type || '/' || resource_id || '/' || result "
                 "FROM local_audit_events"),
      "library_ingest/library_skill/e1/success");
  EXPECT_EQ(query_text("SELECT error_code FROM local_audit_events"), std::nullopt);
}

TEST_F(AuditTest, EventsGetDistinctIdsAndDatabaseTimes) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(db::audit::record_event(conn_, "library_space_migration", "library_skill",
                                        std::nullopt, "failed", std::string("E1"),
                                        json::Json::object()));
  }
  EXPECT_EQ(query_int("SELECT COUNT(DISTINCT id) FROM local_audit_events"), 2);
  // GLOB has no repeat count, so each digit needs its own class. The pattern must cover the whole
  // text, so nothing may follow the seconds.
  EXPECT_EQ(
      query_int(
          "SELECT COUNT(*) FROM local_audit_events WHERE resource_id IS NULL AND error_code = 'E1' "
          "AND metadata_json = '{}' AND created_at GLOB "
          "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
      2);
  auto id = query_text("SELECT id FROM local_audit_events LIMIT 1");
  ASSERT_TRUE(id);
  EXPECT_TRUE(uuid::is_uuid(*id));
  // Eight digits, a dash, four digits and another dash fill indexes 0 to 13, so index 14 is the
  // version digit.
  EXPECT_EQ(id->at(14), '4');
}

TEST_F(AuditTest, FailuresWriteNothing) {
  struct Case {
    std::string name;
    std::string result;
    json::Json metadata;
    std::string error_prefix;
  };
  // The result "done" gets as far as the INSERT and is refused by the table's CHECK; the lone byte
  // 0xff is not valid UTF-8, so turning the metadata into text fails.
  const std::vector<Case> cases = {
      {"result outside the check", "done", json::Json::object(),
       "sqlite error: CHECK constraint failed"},
      {"metadata not writable as UTF-8", "success", json::Json{{"bad", std::string("\xff")}},
       "json error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = db::audit::record_event(conn_, "library_ingest", "library_skill", std::nullopt,
                                          c.result, std::nullopt, c.metadata);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display().rfind(c.error_prefix, 0), 0u) << failed.error().display();
  }

  // A second connection to the same file, opened without write access, makes the insert fail
  // although its arguments are in order.
  auto read_only =
      db::Connection::open((dir_.path() / db::kDatabaseFileName).string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(read_only);
  auto refused =
      db::audit::record_event(*read_only, "library_ingest", "library_skill", std::nullopt,
                              "success", std::nullopt, json::Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), db::DbError::Kind::Sqlite);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM local_audit_events"), 0);
}

}  // namespace
}  // namespace tarnix::testing
