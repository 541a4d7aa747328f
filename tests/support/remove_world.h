// A library entity with one placement of each kind for the removal tests:
// a link in Claude's skills directory, an agent copy in Codex's and a
// project copy, each recorded in its row (oldest first in that order), and
// an attribution; with the database also reachable as a DbState, as the
// commands take it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "support/deploy_world.h"

namespace tarnix::testing {

class RemoveWorld {
 public:
  RemoveWorld() {
    alpha = w.add_entity("skill-alpha", "alpha", skill_files("alpha"));
    w.attribute(alpha.id, "u1");
    claude = w.add_agent("claude-code", ".claude", /*with_skills_dir=*/true);
    codex = w.add_agent("codex", ".codex", /*with_skills_dir=*/true);
    std::filesystem::create_directory_symlink(entity(), link_target());
    std::filesystem::copy(entity(), copy_target(), std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(project_target().parent_path());
    std::filesystem::copy(entity(), project_target(), std::filesystem::copy_options::recursive);
    using records::DeploymentMode;
    w.add_row("row-link", alpha.id, link_target(), DeploymentMode::Symlink, alpha.content_hash,
              claude.instance_id);
    w.add_row("row-copy", alpha.id, copy_target(), DeploymentMode::Copy, alpha.content_hash,
              codex.instance_id);
    w.add_row("row-project", alpha.id, project_target(), DeploymentMode::Copy, alpha.content_hash,
              std::nullopt, w.project().string());
    w.exec(
        "UPDATE skill_deployments SET created_at = '2025-03-01T08:16:00+00:00' "
        "WHERE id = 'row-copy'");
    w.exec(
        "UPDATE skill_deployments SET created_at = '2025-03-01T08:17:00+00:00' "
        "WHERE id = 'row-project'");
  }

  std::filesystem::path entity() const { return w.library() / "alpha"; }
  std::filesystem::path link_target() const {
    return std::filesystem::path(claude.skill_dirs.front()) / "alpha";
  }
  std::filesystem::path copy_target() const {
    return std::filesystem::path(codex.skill_dirs.front()) / "alpha";
  }
  std::filesystem::path project_target() const { return w.project_target("alpha"); }
  std::vector<std::filesystem::path> targets() const {
    return {link_target(), copy_target(), project_target()};
  }
  // Where removed entities wait for their deletion: beside the library root.
  std::filesystem::path backups() const { return w.world() / ".tarnix-backups"; }

  // The database through a second connection, as the commands take it.
  std::unique_ptr<db::DbState> state() {
    auto conn = db::Connection::open((w.world().parent_path() / "tarnix.db").string(),
                                     SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(conn);
    if (!conn) return nullptr;
    EXPECT_TRUE(
        conn->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=OFF;"));
    return std::make_unique<db::DbState>(std::move(*conn));
  }

  // The tree of the world. The backups directory, once made, is the
  // library's own working directory and stays: only what it holds counts.
  std::string tree() const {
    std::error_code ec;
    if (std::filesystem::is_empty(backups(), ec)) std::filesystem::remove(backups(), ec);
    return w.tree();
  }

  // Hidden working entries left anywhere in the world, the backups
  // directory itself aside.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (auto& rel : w.hidden()) {
      if (rel != ".tarnix-backups") out.push_back(rel);
    }
    return out;
  }

  // The tables a removal may change, attributions and tags included.
  std::string tables() {
    return w.tables() + std::to_string(w.count("SELECT count(*) FROM library_skill_attributions")) +
           "|" + std::to_string(w.count("SELECT count(*) FROM library_skill_tags"));
  }

  // Whether nothing of the entity is left: no record, row or attribution,
  // no placement and no directory.
  bool fully_removed() {
    bool gone = w.count("SELECT count(*) FROM library_skills") == 0 &&
                w.count("SELECT count(*) FROM skill_deployments") == 0 &&
                w.count("SELECT count(*) FROM library_skill_attributions") == 0;
    for (const auto& target : targets()) {
      gone = gone && !std::filesystem::exists(std::filesystem::symlink_status(target));
    }
    return gone && !std::filesystem::exists(std::filesystem::symlink_status(entity()));
  }

  DeployWorld w;
  records::LibrarySkillRecord alpha;
  records::AgentDetection claude;
  records::AgentDetection codex;
};

}  // namespace tarnix::testing
