// A real database file behind a DbState and a dispatcher carrying the cloud
// bookkeeping commands (listing, claim, version observation), with small
// helpers to seed library skills and attributions and read rows back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "commands/cloud/cloud_listing.h"
#include "commands/cloud/cloud_versions.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/library_root.h"
#include "library/store.h"
#include "support/failure.h"
#include "support/sql_rows.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

namespace tarnix::testing {

// The stamp seeded rows carry, so that a test sees which rows a call wrote.
inline constexpr const char* kOldStamp = "2000-01-01 00:00:00";

class CloudBookkeepingTest : public ::testing::Test {
 protected:
  CloudBookkeepingTest() {
    auto opened = db::init_database(dir_.path() / db::kDatabaseFileName);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    if (opened) state_ = std::make_shared<db::DbState>(std::move(*opened));
  }

  // Dispatches `name` with `args`; async commands run on this thread.
  Result<json::Json> call(const std::string& name, const json::Json& args) {
    ipc::StateRegistry states;
    states.manage(state_);
    states.manage(
        std::make_shared<library::LibraryRoot>(library::LibraryRoot{dir_.path() / "library"}));
    app::HeadlessApp app;
    ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
    commands::cloud::register_cloud_listing_commands(dispatcher);
    commands::cloud::register_cloud_version_commands(dispatcher);
    std::optional<Result<json::Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch(name, args, "main",
                                    [&](Result<json::Json> reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : Result<json::Json>(Err("no answer"));
  }

  // The answer as text: the JSON value dumped, or "error: " and the text.
  std::string answer_of(const std::string& name, const json::Json& args) {
    auto answer = call(name, args);
    return answer ? answer->dump() : "error: " + testing::failure(answer.error());
  }

  // A library skill at `rel_path` with this content hash, stamped kOldStamp.
  void add_skill(const std::string& id, const std::string& rel_path,
                 const std::string& content_hash) {
    auto record = make_entity(id, rel_path, content_hash);
    record.created_at = record.updated_at = kOldStamp;
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    auto inserted = db::local_management::insert_library_skill(**guard, record);
    ASSERT_TRUE(inserted) << inserted.error().display();
  }

  // An attribution with base and latest both `version`/`hash`, stamped
  // kOldStamp, with the given listing hash (NULL when absent).
  void attribute(const std::string& library_skill_id, const std::string& owner,
                 const std::string& cloud_skill_id, const std::string& workspace_id,
                 const std::string& version, const std::string& hash,
                 const std::optional<std::string>& listing_hash = std::nullopt) {
    exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
        "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
        "latest_cloud_version, latest_cloud_hash, listing_hash, created_at, updated_at) VALUES "
        "('" +
        library_skill_id + "', '" + owner + "', '" + cloud_skill_id + "', '" + workspace_id +
        "', 'personal', '" + version + "', '" + hash + "', '" + version + "', '" + hash + "', " +
        (listing_hash ? "'" + *listing_hash + "'" : std::string("NULL")) + ", '" + kOldStamp +
        "', '" + kOldStamp + "')");
  }

  // The listing hash of the library skill as stored now.
  std::string listing_hash_of(const std::string& id) {
    auto guard = state_->lock();
    EXPECT_TRUE(guard);
    if (!guard) return "";
    auto record = db::local_management::load_library_skill(**guard, id);
    EXPECT_TRUE(record && *record) << id;
    return record && *record ? library::store::compute_listing_hash(**record) : "";
  }

  void exec(const std::string& sql) {
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    auto done = (*guard)->exec(sql);
    ASSERT_TRUE(done) << done.error().message << " in " << sql;
  }

  std::vector<std::string> rows(const std::string& sql) {
    auto guard = state_->lock();
    EXPECT_TRUE(guard);
    if (!guard) return {};
    return query_rows(**guard, sql);
  }

  // Whether a stamp column was written by a call: "new" when it holds a
  // datetime('now') text other than kOldStamp, "old" when it still holds it.
  static std::string stamp_sql(const std::string& column) {
    return "CASE WHEN " + column + " = '" + kOldStamp + "' THEN 'old' WHEN " + column +
           " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "
           "THEN 'new' ELSE " +
           column + " END";
  }

  TempDir dir_;
  std::shared_ptr<db::DbState> state_;
};

}  // namespace tarnix::testing
