// A fresh, fully migrated database in a temporary directory, plus small
// builders for the records the store tests insert.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/db.h"
#include "records/model.h"
#include "support/temp_dir.h"

namespace tarnix::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::init_database(dir_.path() / db::kDatabaseFileName);
    ASSERT_TRUE(opened) << opened.error().display();
    conn_ = std::move(*opened);
  }

  // Runs SQL that must succeed.
  void exec(const std::string& sql) {
    auto done = conn_.exec(sql);
    ASSERT_TRUE(done) << done.error().message << " in " << sql;
  }

  // The single text value of a query (nullopt for NULL or no row).
  std::optional<std::string> query_text(const std::string& sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row || stmt->is_null(0)) return std::nullopt;
    auto text = stmt->text(0);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }

  std::int64_t query_int(const std::string& sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return -1;
    auto row = stmt->step();
    if (!row || !*row) return -1;
    auto value = stmt->int64(0);
    return value ? *value : -1;
  }

  TempDir dir_;
  db::Connection conn_;
};

// A complete entity record; tone 7 unless the test changes it.
inline records::LibrarySkillRecord make_entity(const std::string& id, const std::string& rel_path,
                                               const std::string& content_hash) {
  records::LibrarySkillRecord record;
  record.id = id;
  record.rel_path = rel_path;
  record.slug =
      rel_path.substr(rel_path.rfind('/') == std::string::npos ? 0 : rel_path.rfind('/') + 1);
  record.title = record.slug + " title";
  record.description = "what " + record.slug + " does";
  record.version = "1.0.0";
  record.icon_tone = 7;
  record.content_hash = content_hash;
  record.manifest_json =
      R"({"rootPath":"/x","contentHash":")" + content_hash + R"(","totalSize":0,"files":[]})";
  record.created_at = "2025-03-01T08:15:00+00:00";
  record.updated_at = "2025-03-01T08:15:00+00:00";
  return record;
}

// A 64-digit hexadecimal text made of one repeated digit.
inline std::string hash_of(char digit) {
  return std::string(64, digit);
}

}  // namespace tarnix::testing
