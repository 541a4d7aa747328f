// A small library world for the library view and its housekeeping: a fresh
// migrated database, a library root with real entity directories, an agent
// skills directory and a project, with deployments made by the library
// engine's own link and copy functions.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/deploy/deploy.h"
#include "records/model.h"
#include "records/portable_path.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {

namespace lm = db::local_management;
using records::DeploymentMode;
using records::DeploymentRecord;
using records::DeploymentScope;
using records::LibrarySkillRecord;

class LibraryWorld {
  TempDir dir_;  // first: outlives the connection

 public:
  LibraryWorld() {
    // The database lives beside the file tree, so that snapshots of the tree
    // never see it.
    base_ = std::filesystem::canonical(dir_.path()) / "fs";
    db_path_ = std::filesystem::canonical(dir_.path()) / db::kDatabaseFileName;
    root = base_ / "library";
    agents = base_ / "agent" / "skills";
    project = base_ / "project";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(agents);
    std::filesystem::create_directories(project / ".agents" / "skills");
    auto opened = db::init_database(db_path_);
    if (!opened) ADD_FAILURE() << opened.error().display();
    if (opened) conn = std::move(*opened);
  }

  const std::filesystem::path& base() const { return base_; }

  // A new connection to the same database file, for a test that handed the
  // first one to a DbState.
  void reopen() {
    auto opened = db::Connection::open(db_path_.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(opened) << opened.error().message;
    conn = std::move(*opened);
  }

  // Writes the entity directory (SKILL.md with `name`, plus notes.txt) and
  // its record, whose hash and manifest match the directory.
  LibrarySkillRecord add_entity(const std::string& id, const std::string& rel_path,
                                const std::string& name = "Sample") {
    const auto dir = root / rel_path;
    write_text(dir / "SKILL.md", "---\nname: " + name + "\ndescription: about " + id + "\n---\n");
    write_text(dir / "notes.txt", "first version of " + id + "\n");
    LibrarySkillRecord record;
    record.id = id;
    record.rel_path = rel_path;
    record.slug = std::filesystem::path(rel_path).filename().string();
    record.title = name;
    record.description = "about " + id;
    record.icon_tone = 3;
    const auto manifest = content::build_manifest(dir);
    EXPECT_TRUE(manifest) << manifest.error();
    if (manifest) {
      record.content_hash = manifest->content_hash;
      record.manifest_json = manifest->to_json_text().value_or("");
    }
    record.created_at = "2025-03-01 08:15:" + std::to_string(10 + counter_++);
    record.updated_at = record.created_at;
    auto inserted = lm::insert_library_skill(conn, record);
    EXPECT_TRUE(inserted) << inserted.error().display();
    return record;
  }

  // A copy deployment of the entity at `parent`/`name`, made by the library
  // engine and recorded with the entity's current hash.
  DeploymentRecord add_copy(const LibrarySkillRecord& entity, const std::filesystem::path& parent,
                            const std::string& name, DeploymentScope scope) {
    auto made = library::deploy::deploy_copy_from_library(root / entity.rel_path, parent, name);
    EXPECT_TRUE(made) << made.error();
    return record(entity, parent / name, DeploymentMode::Copy, scope);
  }

  // A link deployment of the entity at `parent`/`name`.
  DeploymentRecord add_link(const LibrarySkillRecord& entity, const std::filesystem::path& parent,
                            const std::string& name) {
    auto made = library::deploy::deploy_link(root / entity.rel_path, parent, name, false);
    EXPECT_TRUE(made) << made.error();
    return record(entity, parent / name, DeploymentMode::Symlink, DeploymentScope::AgentGlobal);
  }

  DeploymentRecord record(const LibrarySkillRecord& entity, const std::filesystem::path& target,
                          DeploymentMode mode, DeploymentScope scope) {
    DeploymentRecord d;
    d.id = "dep-" + std::to_string(counter_++);
    d.library_skill_id = entity.id;
    d.target_path = target.string();
    d.scope = scope;
    if (scope == DeploymentScope::AgentGlobal) {
      d.agent_instance_id = "claude-code:" + d.id;
      d.tool_type = "claude-code";
    } else {
      // <project>/.agents/skills/<name>
      d.project_root = target.parent_path().parent_path().parent_path().string();
    }
    d.mode = mode;
    d.deployed_hash = entity.content_hash;
    d.last_checked_at = d.created_at = d.updated_at = "2025-03-01 08:15:00";
    auto inserted = lm::insert_deployment(conn, d);
    EXPECT_TRUE(inserted) << inserted.error().display();
    return d;
  }

  // Changes a file of a directory (a different size, so no cached hash can
  // vouch for it).
  void edit(const std::filesystem::path& dir, const std::string& text) {
    write_text(dir / "notes.txt", text);
    content::clear_manifest_cache();
  }

  // Every row of the query as text, one line per row, NULL as "∅".
  std::string dump(const std::string& sql) {
    std::string out;
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return out;
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      for (int i = 0; i < stmt->column_count(); ++i) {
        out += stmt->is_null(i) ? std::string("∅") : stmt->text(i).value_or("?");
        out += '|';
      }
      out += '\n';
    }
    return out;
  }

  std::int64_t count(const std::string& sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return -1;
    auto row = stmt->step();
    if (!row || !*row) return -1;
    return stmt->int64(0).value_or(-1);
  }

  // The deployment row's health and last error.
  std::string health(const std::string& id) {
    return dump("SELECT health_status, last_error FROM skill_deployments WHERE id = '" + id + "'");
  }

  std::filesystem::path root;
  std::filesystem::path agents;
  std::filesystem::path project;
  db::Connection conn;

 private:
  std::filesystem::path base_;
  std::filesystem::path db_path_;
  int counter_ = 0;
};

}  // namespace tarnix::testing
