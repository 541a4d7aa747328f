// A small world for deployment tests: a migrated database file, a library
// root with real entities, agent skills directories under a home directory,
// and a project, all in one temporary directory; plus fingerprints of the
// trees and of the deployment tables for "nothing changed" checks.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management.h"
#include "records/model.h"
#include "records/portable_path.h"
#include "records/scan_types.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "util/fs_seam.h"

namespace tarnix::testing {

// Forwards to `inner`, except that no symbolic link can be made, as on a
// volume without link support.
class NoLinkFs final : public fs_seam::FileSystem {
 public:
  using Path = fs_seam::Path;
  explicit NoLinkFs(fs_seam::FileSystem& inner) : inner_(inner) {}
  Result<fs_seam::FileStatus> lstat(const Path& p) override { return inner_.lstat(p); }
  Result<fs_seam::FileStatus> stat(const Path& p) override { return inner_.stat(p); }
  Result<Path> read_link(const Path& p) override { return inner_.read_link(p); }
  Result<void> symlink(const Path& target, const Path& link) override {
    return IoErr(EPERM,
                 "symlink " + target.string() + " -> " + link.string() +
                     ": Operation not permitted (os error 1)",
                 "Operation not permitted (os error 1)");
  }
  Result<void> rename(const Path& a, const Path& b) override { return inner_.rename(a, b); }
  Result<void> remove(const Path& p) override { return inner_.remove(p); }
  Result<void> remove_all(const Path& p) override { return inner_.remove_all(p); }
  Result<void> create_dir(const Path& p) override { return inner_.create_dir(p); }
  Result<void> create_dirs(const Path& p) override { return inner_.create_dirs(p); }
  Result<void> write_file(const Path& p, std::string_view b) override {
    return inner_.write_file(p, b);
  }
  Result<std::string> read_file(const Path& p) override { return inner_.read_file(p); }
  Result<void> copy_file(const Path& a, const Path& b) override { return inner_.copy_file(a, b); }
  Result<void> chmod(const Path& p, std::uint32_t m) override { return inner_.chmod(p, m); }
  Result<Path> canonicalize(const Path& p) override { return inner_.canonicalize(p); }
  Result<std::vector<fs_seam::DirEntry>> list_dir(const Path& p) override {
    return inner_.list_dir(p);
  }

 private:
  fs_seam::FileSystem& inner_;
};

class DeployWorld {
 public:
  DeployWorld() : base_(std::filesystem::canonical(tmp_.path())) {
    // A copy of one migrated database, opened as the application opens it
    // (WAL, foreign keys) but without waiting for the disk on each commit.
    std::filesystem::copy_file(migrated_database(), base_ / "tarnix.db");
    auto opened = db::Connection::open((base_ / "tarnix.db").string(), SQLITE_OPEN_READWRITE);
    if (!opened) ADD_FAILURE() << opened.error().message;
    if (opened) conn_ = std::move(*opened);
    if (conn_.is_open()) {
      auto configured =
          conn_.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=OFF;");
      if (!configured) ADD_FAILURE() << configured.error().message;
    }
    std::filesystem::create_directories(library());
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(project());
    // What the library moves to the Trash lands here, never in the real home.
    env_.set("XDG_DATA_HOME", (base_ / "data").string());
  }

  db::Connection& conn() { return conn_; }
  std::filesystem::path world() const { return base_ / "world"; }
  std::filesystem::path library() const { return world() / "library"; }
  std::filesystem::path home() const { return world() / "home"; }
  std::filesystem::path project() const { return world() / "project"; }
  // The home trash (platform/trash.h), outside the world's tree.
  std::filesystem::path trash() const { return base_ / "data" / "Trash"; }
  std::filesystem::path project_target(const std::string& slug) const {
    return project() / ".agents" / "skills" / slug;
  }

  // Writes an entity at `rel_path` with `files` (relative path, content) and
  // records it with its real content hash and manifest.
  records::LibrarySkillRecord add_entity(
      const std::string& id, const std::string& rel_path,
      const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, content] : files) write_text(library() / rel_path / path, content);
    records::LibrarySkillRecord record;
    record.id = id;
    record.rel_path = rel_path;
    record.slug =
        rel_path.substr(rel_path.rfind('/') == std::string::npos ? 0 : rel_path.rfind('/') + 1);
    record.title = record.slug;
    record.icon_tone = 3;
    auto manifest = content::build_manifest(library() / rel_path);
    EXPECT_TRUE(manifest) << (manifest ? "" : manifest.error().text());
    if (manifest) {
      record.content_hash = manifest->content_hash;
      record.manifest_json = manifest->to_json_text().value_or("{}");
    }
    record.created_at = record.updated_at = "2025-03-01T08:15:00+00:00";
    auto inserted = db::local_management::insert_library_skill(conn_, record);
    EXPECT_TRUE(inserted) << (inserted ? "" : inserted.error().display());
    return record;
  }

  // An agent instance whose configuration directory exists under the home
  // directory (without a skills directory unless `with_skills_dir`).
  records::AgentDetection add_agent(const std::string& tool, const std::string& dir_name,
                                    bool with_skills_dir = false) {
    const auto config = home() / dir_name;
    std::filesystem::create_directories(config);
    records::AgentDetection agent;
    agent.tool_type = tool;
    agent.instance_id = tool + ":" + config.string();
    agent.adapter = tool;
    agent.config_dir = config.string();
    if (with_skills_dir) {
      std::filesystem::create_directories(config / "skills");
      agent.skill_dirs.push_back((config / "skills").string());
    }
    return agent;
  }

  void attribute(const std::string& skill_id, const std::string& owner) {
    exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
        "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
        "latest_cloud_version, latest_cloud_hash) VALUES ('" +
        skill_id + "', '" + owner + "', 'cloud-" + skill_id + "-" + owner +
        "', 'ws', 'team', '1', 'h', '1', 'h')");
  }

  // A deployment row as an earlier run would have written it.
  records::DeploymentRecord add_row(const std::string& id, const std::string& skill_id,
                                    const std::filesystem::path& target,
                                    records::DeploymentMode mode, const std::string& deployed_hash,
                                    const std::optional<std::string>& instance_id,
                                    const std::optional<std::string>& project_root = {}) {
    records::DeploymentRecord row;
    row.id = id;
    row.library_skill_id = skill_id;
    row.target_path = records::portable_path_string(target);
    if (instance_id) {
      row.scope = records::DeploymentScope::AgentGlobal;
      row.agent_instance_id = instance_id;
      row.tool_type = instance_id->substr(0, instance_id->find(':'));
    } else {
      row.scope = records::DeploymentScope::Project;
      row.project_id = project_root;
      row.project_root = project_root;
    }
    row.mode = mode;
    row.deployed_hash = deployed_hash;
    row.last_checked_at = row.created_at = row.updated_at = "2025-03-01T08:15:00+00:00";
    auto inserted = db::local_management::insert_deployment(conn_, row);
    EXPECT_TRUE(inserted) << (inserted ? "" : inserted.error().display());
    return row;
  }

  void exec(const std::string& sql) {
    auto done = conn_.exec(sql);
    ASSERT_TRUE(done) << done.error().message << " in " << sql;
  }

  std::optional<std::string> text(const std::string& sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row || stmt->is_null(0)) return std::nullopt;
    auto value = stmt->text(0);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }

  std::int64_t count(const std::string& sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return -1;
    auto row = stmt->step();
    if (!row || !*row) return -1;
    return stmt->int64(0).value_or(-1);
  }

  // Every row of the tables a deployment may change, one line each.
  std::string tables() {
    std::string out;
    for (const char* sql :
         {"SELECT * FROM skill_deployments ORDER BY id",
          "SELECT * FROM deployment_intents "
          "ORDER BY target_path, owner_user_id",
          "SELECT id, rel_path, content_hash, updated_at FROM library_skills ORDER BY id"}) {
      auto stmt = conn_.prepare(sql);
      if (!stmt) return "cannot read: " + stmt.error().message;
      while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        for (int i = 0; i < stmt->column_count(); ++i) {
          out += stmt->is_null(i) ? std::string("NULL") : stmt->text(i).value_or("?");
          out += "|";
        }
        out += "\n";
      }
      out += "--\n";
    }
    return out;
  }

  std::string tree() const { return tree_snapshot(world()); }
  std::vector<std::string> hidden() const { return hidden_working_entries(world()); }

 private:
  // Migrated once per test program; closed, so the file alone holds it.
  static std::filesystem::path migrated_database() {
    static TempDir dir;
    static const std::filesystem::path path = [] {
      const auto file = dir.path() / "template.db";
      auto opened = db::init_database(file);
      if (!opened) ADD_FAILURE() << opened.error().display();
      if (opened) {
        auto merged = opened->exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;");
        if (!merged) ADD_FAILURE() << merged.error().message;
      }
      return file;
    }();
    return path;
  }

  TempDir tmp_;
  std::filesystem::path base_;
  db::Connection conn_;
  EnvGuard env_;
};

// Files of a small skill.
inline std::vector<std::pair<std::string, std::string>> skill_files(const std::string& name,
                                                                    const std::string& body = "") {
  return {{"SKILL.md", "---\nname: " + name + "\n---\n" + body + "\n"},
          {"refs/notes.md", "notes of " + name + "\n"}};
}

// What a user keeps in a copy beside the skill's files, none of it listed
// by a manifest: version control, dependencies nested in a skill directory,
// build output and a link out of the tree (to `elsewhere`, made here).
inline void work_in(const std::filesystem::path& copy, const std::filesystem::path& elsewhere) {
  write_text(copy / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_text(copy / "refs" / "node_modules" / "dep" / "index.js", "dep\n");
  write_text(copy / "build" / "out.txt", "built\n");
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, copy / "shared");
}

// The entries of work_in found in `copy`, as text ("" for a missing one).
inline std::string worked_in(const std::filesystem::path& copy) {
  std::error_code ec;
  const auto link = std::filesystem::read_symlink(copy / "shared", ec);
  return read_text(copy / ".git" / "HEAD") +
         read_text(copy / "refs" / "node_modules" / "dep" / "index.js") +
         read_text(copy / "build" / "out.txt") + (ec ? std::string() : link.filename().string());
}

inline const std::string kWorkedIn = "ref: refs/heads/main\ndep\nbuilt\nelsewhere";

}  // namespace tarnix::testing
