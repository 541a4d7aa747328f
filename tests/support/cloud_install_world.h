// A deployment world (deploy_world.h) with what the cloud install and
// update tests share: a downloaded cloud version made from real files
// (its manifest built by the manifest builder), and the database opened a
// second time behind a DbState for the command bodies.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/cloud/install.h"
#include "commands/cloud/update.h"
#include "content/manifest.h"
#include "platform/sha256.h"
#include "support/deploy_world.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

namespace tarnix::testing {

// One cloud version as the interface hands it in.
struct CloudVersion {
  ::tarnix::records::SkillManifest manifest;
  std::vector<content::DownloadedSkillFile> files;
};

inline CloudVersion cloud_version(const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  CloudVersion version;
  for (const auto& [path, content] : files) {
    write_text(dir.path() / path, content);
    version.files.push_back({path, content});
  }
  auto manifest = ::tarnix::content::build_manifest(dir.path());
  EXPECT_TRUE(manifest) << (manifest ? "" : manifest.error().text());
  if (manifest) version.manifest = *manifest;
  return version;
}

// A cloud version listing every one of `files` (in the manifest's order,
// by the bytes of the path), as another client may have published it: names
// the library's own manifest would leave out (".git/", ".DS_Store") are
// listed too.
inline CloudVersion cloud_version_listing_all(
    std::vector<std::pair<std::string, std::string>> files) {
  std::sort(files.begin(), files.end());
  CloudVersion version;
  for (const auto& [path, content] : files) {
    version.manifest.files.push_back(
        {path, platform::sha256::sha256_hex(content), content.size(), std::nullopt, false});
    version.manifest.total_size += content.size();
    version.files.push_back({path, content});
  }
  version.manifest.root_path = "cloud";
  version.manifest.content_hash = ::tarnix::content::compute_content_hash(version.manifest.files);
  return version;
}

class CloudInstallWorld : public DeployWorld {
 public:
  CloudInstallWorld() {
    // Working directories beside the library that any earlier install left.
    std::filesystem::create_directories(world() / ".tarnix-staging");
    std::filesystem::create_directories(world() / ".tarnix-snapshots");
    std::filesystem::create_directories(library() / ".spaces" / "w1");
    claude = add_agent("claude-code", ".claude");
    codex = add_agent("codex", ".codex", /*with_skills_dir=*/true);
  }

  // The same database behind a DbState, as the commands take it.
  db::DbState& state() {
    if (!state_) {
      auto opened = db::Connection::open((world().parent_path() / "tarnix.db").string(),
                                         SQLITE_OPEN_READWRITE);
      EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
      if (opened) {
        (void)opened->exec("PRAGMA foreign_keys=ON;");
        state_ = std::make_unique<db::DbState>(std::move(*opened));
      }
    }
    return *state_;
  }

  commands::cloud::CloudInstallRequest install_request(const CloudVersion& version,
                                                       const std::string& owner = "u1") {
    commands::cloud::CloudInstallRequest request;
    request.owner_user_id = owner;
    request.directory_name = "Demo Skill";
    request.manifest = version.manifest;
    request.files = version.files;
    request.cloud_skill_id = "c1";
    request.cloud_version_id = "v1";
    request.workspace_id = "w1";
    request.workspace_type = records::CloudWorkspaceType::Team;
    return request;
  }

  // Every row the install and update may change, one line each (the journal
  // left out).
  std::string all_tables() {
    std::string out = tables();
    for (const char* sql :
         {"SELECT * FROM library_skills ORDER BY id",
          "SELECT * FROM library_skill_attributions ORDER BY library_skill_id, owner_user_id",
          "SELECT * FROM library_skill_tags ORDER BY library_skill_id, slot",
          "SELECT * FROM local_download_snapshots ORDER BY id"}) {
      for (const auto& row : query_rows(conn(), sql)) out += row + "\n";
      out += "--\n";
    }
    return out;
  }

  records::AgentDetection claude;
  records::AgentDetection codex;

 private:
  std::unique_ptr<db::DbState> state_;
};

}  // namespace tarnix::testing
