// A world for the commands that replace one deployment target in place
// (mode switch, link repair, replaced-link resolution): a DeployWorld with
// the library skill "alpha", a Codex skills directory, a deployment of alpha
// there as a link or a copy, and the same database file open a second time
// behind a DbState, as the commands take it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "support/deploy_world.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {

class SwapWorld {
 public:
  SwapWorld() {
    alpha = w.add_entity("skill-alpha", "alpha", skill_files("alpha"));
    codex = w.add_agent("codex", ".codex", /*with_skills_dir=*/true);
  }

  std::filesystem::path entity() const { return w.library() / "alpha"; }
  std::filesystem::path target() const {
    return std::filesystem::path(codex.skill_dirs[0]) / "alpha";
  }

  // A link to the entity at the target, recorded as a link deployment.
  records::DeploymentRecord link_row(const std::string& id = "row-alpha") {
    std::filesystem::create_directory_symlink(entity(), target());
    return w.add_row(id, alpha.id, target(), records::DeploymentMode::Symlink, alpha.content_hash,
                     codex.instance_id);
  }

  // A copy of the entity at the target, recorded as a copy deployment.
  records::DeploymentRecord copy_row(const std::string& id = "row-alpha") {
    std::filesystem::copy(entity(), target(), std::filesystem::copy_options::recursive);
    return w.add_row(id, alpha.id, target(), records::DeploymentMode::Copy, alpha.content_hash,
                     codex.instance_id);
  }

  // Another skills tool keeps its own copy of the skill in a store of its
  // own and re-pointed the target's link there, recorded as a replaced link.
  // Answers the store's folder.
  std::filesystem::path repoint_to_other_store() {
    const std::filesystem::path theirs = w.home() / ".otherstore" / "alpha";
    write_text(theirs / "SKILL.md", "---\nname: alpha\ndescription: theirs\n---\n");
    write_text(theirs / "scripts" / "run.sh", "echo theirs\n");
    std::filesystem::remove(target());
    std::filesystem::create_directory_symlink(theirs, target());
    w.exec("UPDATE skill_deployments SET health_status = 'link_replaced'");
    return theirs;
  }

  // The database file behind a DbState of its own (foreign keys on).
  db::DbState& state() {
    if (!state_) {
      auto opened = db::Connection::open((w.world().parent_path() / "tarnix.db").string(),
                                         SQLITE_OPEN_READWRITE);
      EXPECT_TRUE(opened);
      if (opened) {
        auto configured = opened->exec("PRAGMA foreign_keys=ON;");
        EXPECT_TRUE(configured);
        state_ = std::make_unique<db::DbState>(std::move(*opened));
      }
    }
    return *state_;
  }

  // Closes the DbState's connection (as a process that ends).
  void drop_state() { state_.reset(); }

  // Journal rows, one line each: type, phase, status, skill id, source and
  // target path, last error and resolution JSON ("-" for NULL).
  std::string journal() {
    std::string out;
    auto stmt = w.conn().prepare(
        "SELECT operation_type, phase, status, library_skill_id, source_path, target_path, "
        "last_error, resolution_json FROM library_operations ORDER BY created_at, rowid");
    while (stmt && stmt->step().value_or(false)) {
      for (int i = 0; i < 8; ++i) {
        out += (stmt->is_null(i) ? std::string("-") : stmt->text(i).value_or("?")) + "|";
      }
      out += "\n";
    }
    return out;
  }

  // The deployment rows' mode, hash, health, fallback reason and last error.
  std::string row_state(const std::string& id = "row-alpha") {
    return w
        .text(
            "SELECT mode || '|' || deployed_hash || '|' || health_status || '|' || "
            "ifnull(fallback_reason, '-') || '|' || ifnull(last_error, '-') FROM "
            "skill_deployments WHERE id = '" +
            id + "'")
        .value_or("(none)");
  }

  DeployWorld w;
  records::LibrarySkillRecord alpha;
  records::AgentDetection codex;

 private:
  std::unique_ptr<db::DbState> state_;
};

}  // namespace tarnix::testing
