// A library root with space entities on disk, a real database file behind a
// DbState, and a dispatcher carrying the reclaim commands
// (reconcile_library_cloud_claims, confirm_library_cloud_claims,
// refresh_library_identity_index), with
// helpers to write skill directories and read rows and claim files back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "commands/cloud/confirm.h"
#include "commands/cloud/index_commands.h"
#include "commands/cloud/reclaim.h"
#include "content/manifest.h"
#include "db/db.h"
#include "library/library_root.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {

class ReclaimWorld : public ::testing::Test {
 protected:
  ReclaimWorld() {
    base_ = std::filesystem::canonical(dir_.path());
    root_ = base_ / "library";
    std::filesystem::create_directories(root_);
    auto opened = db::init_database(base_ / db::kDatabaseFileName);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    if (opened) state_ = std::make_shared<db::DbState>(std::move(*opened));
  }

  // Dispatches `name` with `args`; async commands run on this thread.
  Result<json::Json> call(const std::string& name, const json::Json& args) {
    ipc::StateRegistry states;
    states.manage(state_);
    states.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{root_}));
    app::HeadlessApp app;
    ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
    commands::cloud::register_reclaim_commands(dispatcher);
    commands::cloud::register_confirm_commands(dispatcher);
    commands::cloud::register_identity_index_commands(dispatcher);
    std::optional<Result<json::Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch(name, args, "main",
                                    [&](Result<json::Json> reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : Result<json::Json>(Err("no answer"));
  }

  // The report of a call that must succeed (null after a failed expectation).
  json::Json report(const std::string& name, const json::Json& args) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().text());
    return answer ? *answer : json::Json();
  }

  json::Json reconcile(const json::Json& workspaces, const std::string& owner = "u1") {
    return report("reconcile_library_cloud_claims",
                  {{"ownerUserId", owner}, {"workspaces", workspaces}});
  }

  json::Json confirm(const json::Json& decisions, const std::string& owner = "u1") {
    return report("confirm_library_cloud_claims",
                  {{"ownerUserId", owner}, {"decisions", decisions}});
  }

  // Writes a skill directory at `rel_path` under the root; its content hash.
  std::string make_skill(const std::string& rel_path, const std::string& body) {
    const auto dir = root_ / rel_path;
    write_text(dir / "SKILL.md", "---\nname: " + dir.filename().string() + "\n---\n" + body + "\n");
    return hash_of(rel_path);
  }

  std::string hash_of(const std::string& rel_path) {
    auto manifest = content::build_manifest(root_ / rel_path);
    EXPECT_TRUE(manifest.has_value()) << rel_path;
    return manifest ? manifest->content_hash : std::string();
  }

  std::vector<std::string> rows(const std::string& sql) {
    auto guard = state_->lock();
    EXPECT_TRUE(guard);
    if (!guard) return {};
    return query_rows(**guard, sql);
  }

  void exec(const std::string& sql) {
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    auto done = (*guard)->exec(sql);
    ASSERT_TRUE(done) << done.error().message << " in " << sql;
  }

  // The account's attributions as "rel_path|cloud|base version|base hash|
  // latest version|latest hash|workspace type", by rel_path.
  std::vector<std::string> attributions(const std::string& owner = "u1") {
    return rows(
        "SELECT l.rel_path, a.cloud_skill_id, a.base_version, a.base_hash, "
        "a.latest_cloud_version, a.latest_cloud_hash, a.workspace_type FROM "
        "library_skill_attributions a JOIN library_skills l ON l.id = a.library_skill_id "
        "WHERE a.owner_user_id = '" +
        owner + "' ORDER BY l.rel_path");
  }

  // Everything a reclaim may write: rows of the tables it touches and the
  // library tree (claim files included).
  std::vector<std::string> everything() {
    std::vector<std::string> all;
    for (const char* sql : {"SELECT * FROM library_skills ORDER BY id",
                            "SELECT * FROM library_skill_attributions ORDER BY library_skill_id",
                            "SELECT * FROM local_audit_events ORDER BY id"}) {
      for (auto& row : rows(sql)) all.push_back(std::move(row));
    }
    all.push_back(tree_snapshot(root_));
    return all;
  }

  TempDir dir_;
  std::filesystem::path base_;
  std::filesystem::path root_;
  std::shared_ptr<db::DbState> state_;
};

}  // namespace tarnix::testing
