// Updating a cloud-tied library entity on real trees and a real database:
// the old content kept as a download snapshot, copy deployments realigned
// where that is safe, the refusal of local changes, and a failure injected
// at every file-system change.
#include "library/cloud/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "library/recovery/journal.h"
#include "support/cloud_install_world.h"
#include "support/failing_fs.h"
#include "support/failure.h"
#include "support/killing_fs.h"

namespace tarnix::testing {
namespace {
namespace update_test {

namespace fs = std::filesystem;
namespace cloud = library::cloud;
using records::DeploymentMode;

const std::vector<std::pair<std::string, std::string>> kNewFiles = {
    {"SKILL.md", "---\nname: Demo v2\n---\nNew body\n"}, {"refs/b.md", "bravo\n"}};

// Entity "e1" at .spaces/w1/demo, tied by u1 to c1 at its own content, with
// a link, a copy as deployed, a copy the user edited and a copy whose
// target is gone.
class CloudUpdateTest : public ::testing::Test {
 protected:
  CloudUpdateTest() {
    entity = w.add_entity("e1", ".spaces/w1/demo", skill_files("demo"));
    w.exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
        "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
        "latest_cloud_version, latest_cloud_hash) VALUES ('e1', 'u1', 'c1', 'w1', 'team', 'v1', '" +
        entity.content_hash + "', 'v1', '" + entity.content_hash + "')");
    const fs::path skills = w.codex.skill_dirs.front();
    fs::create_directory_symlink(entity_dir(), skills / "linked");
    w.add_row("row-link", "e1", skills / "linked", DeploymentMode::Symlink, entity.content_hash,
              w.codex.instance_id);
    for (const auto& [path, content] : skill_files("demo")) {
      write_text(skills / "same" / path, content);
      write_text(w.project_target("demo") / path, content + "edited\n");
    }
    w.add_row("row-same", "e1", skills / "same", DeploymentMode::Copy, entity.content_hash,
              w.claude.instance_id);
    w.add_row("row-edited", "e1", w.project_target("demo"), DeploymentMode::Copy,
              entity.content_hash, std::nullopt, w.project().string());
    const auto gemini = w.add_agent("gemini-cli", ".gemini");
    w.add_row("row-gone", "e1", skills / "gone", DeploymentMode::Copy, entity.content_hash,
              gemini.instance_id);
  }

  fs::path entity_dir() const { return w.library() / ".spaces" / "w1" / "demo"; }

  cloud::CloudUpdateRequest request(const CloudVersion& version) {
    cloud::CloudUpdateRequest r;
    r.owner_user_id = "u1";
    r.library_skill_id = "e1";
    r.manifest = version.manifest;
    r.files = version.files;
    r.cloud_version_id = "v2";
    return r;
  }

  CloudInstallWorld w;
  records::LibrarySkillRecord entity;
};

TEST_F(CloudUpdateTest, TheOldContentBecomesASnapshotAndSafeCopiesFollowTheNewOne) {
  const std::string old_tree = tree_snapshot(entity_dir());
  const std::string edited_tree = tree_snapshot(w.project_target("demo"));
  const auto version = cloud_version(kNewFiles);
  auto updated = cloud::update_managed_cloud_skill(w.state(), w.library(), request(version));
  ASSERT_TRUE(updated) << updated.error();

  EXPECT_EQ(content::build_manifest(entity_dir())->content_hash, version.manifest.content_hash);
  EXPECT_EQ(read_text(entity_dir() / "refs/b.md"), "bravo\n");
  EXPECT_FALSE(fs::exists(entity_dir() / "refs/notes.md"));
  EXPECT_EQ(w.text("SELECT title || '|' || content_hash FROM library_skills"),
            "Demo v2|" + version.manifest.content_hash);
  EXPECT_EQ(w.text("SELECT base_version || '|' || base_hash || '|' || latest_cloud_version FROM "
                   "library_skill_attributions"),
            "v2|" + version.manifest.content_hash + "|v2");

  // One active snapshot, named by its row's id, holding the old content.
  const auto snapshot_id = w.text(
      "SELECT id FROM local_download_snapshots WHERE status = "
      "'active' AND previous_version_id = 'v1' AND "
      "installed_version_id = 'v2'");
  ASSERT_TRUE(snapshot_id);
  const fs::path snapshot =
      w.world() / ".tarnix-snapshots" / (".tarnix-lib-snapshot-" + *snapshot_id);
  EXPECT_EQ(tree_snapshot(snapshot), old_tree);
  EXPECT_EQ(w.text("SELECT snapshot_path FROM local_download_snapshots"), snapshot.string());

  // The copy as deployed and the vanished one carry the new content; the
  // edited one is left alone and marked; the link needs nothing.
  const fs::path skills = w.codex.skill_dirs.front();
  EXPECT_EQ(read_text(skills / "same" / "refs/b.md"), "bravo\n");
  EXPECT_EQ(read_text(skills / "gone" / "refs/b.md"), "bravo\n");
  EXPECT_EQ(tree_snapshot(w.project_target("demo")), edited_tree);
  EXPECT_EQ(w.text("SELECT group_concat(id || ':' || health_status || ':' || IFNULL(last_error, "
                   "'') || ':' || (deployed_hash = '" +
                   version.manifest.content_hash +
                   "'), ' ') FROM (SELECT * FROM skill_deployments ORDER BY id)"),
            "row-edited:diverged:目标副本有本地修改或与库分叉，拒绝自动覆盖:0 "
            "row-gone:ok::1 row-link:ok::0 row-same:ok::1");
  EXPECT_EQ(fs::read_symlink(skills / "linked"), entity_dir());
  EXPECT_EQ(w.text("SELECT phase || '|' || status FROM library_operations"),
            "database_committed|completed");
}

TEST_F(CloudUpdateTest, AProjectCopyInAGitWorkTreeFollowsTheVersionWithoutItsCredentialFiles) {
  // The project is a git work tree and its copy is as deployed.
  write_text(w.project() / ".git" / "HEAD", "ref: refs/heads/main\n");
  fs::remove_all(w.project_target("demo"));
  for (const auto& [path, content] : skill_files("demo")) {
    write_text(w.project_target("demo") / path, content);
  }
  auto files = kNewFiles;
  files.emplace_back(".env", "API_TOKEN=tok_4f9a8b7c6d5e\n");
  const auto version = cloud_version(files);
  auto updated = cloud::update_managed_cloud_skill(w.state(), w.library(), request(version));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(read_text(entity_dir() / ".env"), "API_TOKEN=tok_4f9a8b7c6d5e\n");
  EXPECT_EQ(read_text(w.project_target("demo") / "refs/b.md"), "bravo\n");
  EXPECT_FALSE(fs::exists(w.project_target("demo") / ".env"));
  EXPECT_EQ(w.text("SELECT health_status || '|' || (deployed_hash = '" +
                   content::build_manifest(w.project_target("demo"))->content_hash +
                   "') FROM skill_deployments WHERE id = 'row-edited'"),
            "ok|1");
  EXPECT_EQ(w.text("SELECT group_concat(path || ':' || kind || ':' || allowed) FROM "
                   "deployment_credential_files WHERE deployment_id = 'row-edited'"),
            ".env:secretConfig:0");
  // A copy outside any git work tree takes the whole version.
  EXPECT_EQ(read_text(fs::path(w.codex.skill_dirs.front()) / "same" / ".env"),
            "API_TOKEN=tok_4f9a8b7c6d5e\n");
}

TEST_F(CloudUpdateTest, ALocallyChangedEntityIsRefusedUnlessForced) {
  write_text(entity_dir() / "refs/notes.md", "changed here\n");
  w.exec("UPDATE library_skills SET content_hash = 'local' WHERE id = 'e1'");
  const std::string tree = w.tree();
  const std::string tables = w.all_tables();
  auto r = request(cloud_version(kNewFiles));
  auto refused = cloud::update_managed_cloud_skill_inner(w.conn(), w.library(), r, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(tarnix::testing::failure(refused.error()),
            "localEditsRefused{path=" + (w.world() / ".tarnix-snapshots").string() + "}");
  EXPECT_EQ(w.tree(), tree);
  EXPECT_EQ(w.all_tables(), tables);

  r.force = true;
  auto forced = cloud::update_managed_cloud_skill_inner(w.conn(), w.library(), r, "");
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_EQ(read_text(entity_dir() / "refs/b.md"), "bravo\n");

  r.owner_user_id = "u2";
  auto unattributed = cloud::update_managed_cloud_skill_inner(w.conn(), w.library(), r, "");
  ASSERT_FALSE(unattributed);
  EXPECT_EQ(unattributed.error().code(), ErrorCode::NoCloudIdentity);
}

// A version whose files hold no top-level SKILL.md (only one in a folder,
// one in another case, none at all) is refused as an install refuses it,
// forced or not, naming the version; the entity, its copies and every row
// stay as they were, and no journal row is left open.
TEST_F(CloudUpdateTest, AVersionWithoutSkillMdIsRefusedAndEverythingStays) {
  const std::string tree = w.tree();
  const std::string tables = w.all_tables();
  const std::vector<std::vector<std::pair<std::string, std::string>>> versions = {
      {{"refs/b.md", "bravo\n"}},
      {{"docs/SKILL.md", "---\nname: nested\n---\n"}, {"refs/b.md", "bravo\n"}},
      {{"skill.md", "---\nname: lower\n---\n"}},
  };
  for (const auto& files : versions) {
    for (const bool force : {false, true}) {
      auto r = request(cloud_version_listing_all(files));
      r.force = force;
      auto refused = cloud::update_managed_cloud_skill(w.state(), w.library(), r);
      ASSERT_FALSE(refused) << files.front().first;
      EXPECT_EQ(refused.error().code(), ErrorCode::VersionMissingSkillFile);
      EXPECT_EQ(refused.error().text(), "技能缺少 SKILL.md：云端版本 v2 不完整，未执行更新");
      EXPECT_EQ(w.tree(), tree);
      EXPECT_EQ(w.all_tables(), tables);
    }
  }
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM library_operations WHERE status = 'pending'"), 0);
}

// The record may not have seen an edit yet (no scan since): the entity
// directory itself is looked at. Forced, the update answers where the
// edited content is kept.
TEST_F(CloudUpdateTest, AnEditTheRecordHasNotSeenIsRefusedUnlessForced) {
  write_text(entity_dir() / "refs/notes.md", "changed here\n");
  const std::string edited = tree_snapshot(entity_dir());
  const std::string tables = w.all_tables();
  auto r = request(cloud_version(kNewFiles));
  auto refused = cloud::update_managed_cloud_skill_inner(w.conn(), w.library(), r, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(tarnix::testing::failure(refused.error()),
            "localEditsRefused{path=" + (w.world() / ".tarnix-snapshots").string() + "}");
  EXPECT_EQ(tree_snapshot(entity_dir()), edited);
  EXPECT_EQ(w.all_tables(), tables);

  r.force = true;
  auto forced = cloud::update_managed_cloud_skill_inner(w.conn(), w.library(), r, "");
  ASSERT_TRUE(forced) << forced.error();
  ASSERT_TRUE(forced->local_edits_kept_at.has_value());
  EXPECT_EQ(forced->local_edits_kept_at->parent_path(), w.world() / ".tarnix-snapshots");
  EXPECT_EQ(tree_snapshot(*forced->local_edits_kept_at), edited);
  EXPECT_TRUE(forced->replaced_kept_files.empty());
  EXPECT_EQ(read_text(entity_dir() / "refs/b.md"), "bravo\n");
}

// What an upload left on the device (credential files the version does not
// hold, and the entries no manifest lists) stays in the entity through an
// update and a forced roll-back, and the entity reads as at its base.
TEST(CloudUpdateDeviceFiles, AnUpdateAndARollBackKeepTheDevicesOwnFilesInPlace) {
  CloudInstallWorld w;
  auto files = skill_files("demo");
  const std::vector<std::pair<std::string, std::string>> device = {
      {".env", "STRIPE=sk_live_1\n"},
      {"keys/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n"},
      {".npmrc", "//registry/:_authToken=t\n"}};
  files.insert(files.end(), device.begin(), device.end());
  const auto entity = w.add_entity("e1", ".spaces/w1/demo", files);
  const fs::path dir = w.library() / ".spaces" / "w1" / "demo";
  write_text(dir / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_text(dir / "refs" / "node_modules" / "dep" / "index.js", "dep\n");
  // As a claim records it: the library's own content is the base.
  w.exec(
      "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
      "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
      "latest_cloud_version, latest_cloud_hash) VALUES ('e1', 'u1', 'c1', 'w1', 'team', 'v1', '" +
      entity.content_hash + "', 'v1', 'uploaded')");
  const fs::path copy = fs::path(w.codex.skill_dirs.front()) / "demo";
  for (const auto& [path, content] : files) write_text(copy / path, content);
  w.add_row("row-copy", "e1", copy, DeploymentMode::Copy, entity.content_hash, w.codex.instance_id);

  // The new version holds .npmrc (kept in at its upload) with other bytes.
  auto incoming = kNewFiles;
  incoming.emplace_back(".npmrc", "registry=https://example.com/\n");
  const auto version = cloud_version(incoming);
  cloud::CloudUpdateRequest r;
  r.owner_user_id = "u1";
  r.library_skill_id = "e1";
  r.manifest = version.manifest;
  r.files = version.files;
  r.cloud_version_id = "v2";
  auto updated = cloud::update_managed_cloud_skill(w.state(), w.library(), r);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_FALSE(updated->local_edits_kept_at.has_value()) << "no local edit was replaced";
  // The version's .npmrc replaced the device's, which the answer names with
  // the snapshot that holds the device's copy.
  EXPECT_EQ(updated->replaced_kept_files, std::vector<std::string>{".npmrc"});
  ASSERT_TRUE(updated->kept_files_at.has_value());
  EXPECT_EQ(updated->kept_files_at->parent_path(), w.world() / ".tarnix-snapshots");
  EXPECT_EQ(read_text(*updated->kept_files_at / ".npmrc"), device[2].second);

  const auto check = [&](const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(read_text(dir / ".env"), device[0].second);
    EXPECT_EQ(read_text(dir / "keys/id_ed25519"), device[1].second);
    EXPECT_EQ(read_text(dir / ".git" / "HEAD"), "ref: refs/heads/main\n");
    EXPECT_EQ(read_text(dir / "refs" / "node_modules" / "dep" / "index.js"), "dep\n");
    // The record, the base and a fresh build agree: nothing to submit.
    const auto held = content::build_manifest(dir);
    ASSERT_TRUE(held);
    EXPECT_EQ(w.text("SELECT l.content_hash || '|' || a.base_hash FROM library_skills l JOIN "
                     "library_skill_attributions a ON a.library_skill_id = l.id"),
              held->content_hash + "|" + held->content_hash);
    // The copy takes them too.
    EXPECT_EQ(read_text(copy / ".env"), device[0].second);
    EXPECT_EQ(w.text("SELECT health_status || '|' || (deployed_hash = '" + held->content_hash +
                     "') FROM skill_deployments"),
              "ok|1");
  };
  check("updated");
  EXPECT_EQ(read_text(dir / "refs/b.md"), "bravo\n");
  EXPECT_EQ(read_text(dir / ".npmrc"), "registry=https://example.com/\n");

  // A roll-back to the first version is forced over whatever stands.
  write_text(dir / "refs/b.md", "edited\n");
  r.manifest = cloud_version(skill_files("demo")).manifest;
  r.files = cloud_version(skill_files("demo")).files;
  r.cloud_version_id = "v1";
  r.force = true;
  auto rolled = cloud::update_managed_cloud_skill(w.state(), w.library(), r);
  ASSERT_TRUE(rolled) << rolled.error();
  ASSERT_TRUE(rolled->local_edits_kept_at.has_value());
  EXPECT_EQ(read_text(*rolled->local_edits_kept_at / "refs/b.md"), "edited\n");
  check("rolled back");
  EXPECT_FALSE(fs::exists(dir / "refs/b.md"));
  // The device's .npmrc went with the version that held it: the first
  // version does not, so the one the update wrote stays.
  EXPECT_EQ(read_text(dir / ".npmrc"), "registry=https://example.com/\n");
}

// Which of the device's kept files a version replaces, as the answer names
// them: the same path, a folder where the file was, a file where the folder
// of a key was; a version holding none of them replaces nothing. The
// device's copies stay in the snapshot named.
TEST(CloudUpdateDeviceFiles, TheAnswerNamesTheKeptFilesTheVersionReplaced) {
  const std::vector<std::pair<std::string, std::string>> device = {
      {".env", "TOKEN=device\n"}, {"keys/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n"}};
  const struct {
    std::string what;
    std::vector<std::pair<std::string, std::string>> version_adds;
    std::vector<std::string> replaced;
  } cases[] = {
      {"none", {}, {}},
      {"the same path", {{".env", "TOKEN=version\n"}}, {".env"}},
      {"a folder where the file was", {{".env/README.md", "a folder now\n"}}, {".env"}},
      {"a file where the key's folder was",
       {{"keys", "a file now\n"}, {".env", "TOKEN=version\n"}},
       {".env", "keys/id_ed25519"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CloudInstallWorld w;
    auto files = skill_files("demo");
    files.insert(files.end(), device.begin(), device.end());
    const auto entity = w.add_entity("e1", ".spaces/w1/demo", files);
    w.exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
        "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
        "latest_cloud_version, latest_cloud_hash) VALUES ('e1', 'u1', 'c1', 'w1', 'team', 'v1', "
        "'" +
        entity.content_hash + "', 'v1', 'uploaded')");
    auto incoming = kNewFiles;
    incoming.insert(incoming.end(), c.version_adds.begin(), c.version_adds.end());
    const auto version = cloud_version(incoming);
    cloud::CloudUpdateRequest r;
    r.owner_user_id = "u1";
    r.library_skill_id = "e1";
    r.manifest = version.manifest;
    r.files = version.files;
    r.cloud_version_id = "v2";
    auto updated = cloud::update_managed_cloud_skill(w.state(), w.library(), r);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_FALSE(updated->local_edits_kept_at.has_value());
    EXPECT_EQ(updated->replaced_kept_files, c.replaced);
    EXPECT_EQ(updated->kept_files_at.has_value(), !c.replaced.empty());
    const fs::path dir = w.library() / ".spaces" / "w1" / "demo";
    for (const auto& [path, bytes] : device) {
      const bool replaced =
          std::find(c.replaced.begin(), c.replaced.end(), path) != c.replaced.end();
      if (replaced) {
        EXPECT_EQ(read_text(*updated->kept_files_at / path), bytes) << path;
      } else {
        EXPECT_EQ(read_text(dir / path), bytes) << path;
      }
    }
  }
}

// A process killed at any change of an update leaves, after the next start,
// the device's own files in the entity, whichever content stands there.
TEST(CloudUpdateDeviceFiles, AKillAtAnyChangeLeavesTheDevicesOwnFilesInTheEntity) {
  std::size_t kills = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("killed at change " + std::to_string(n));
    CloudInstallWorld w;
    auto files = skill_files("demo");
    files.emplace_back(".env", "TOKEN=1\n");
    const auto entity = w.add_entity("e1", ".spaces/w1/demo", files);
    const fs::path dir = w.library() / ".spaces" / "w1" / "demo";
    write_text(dir / ".git" / "HEAD", "ref: refs/heads/main\n");
    w.exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
        "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
        "latest_cloud_version, latest_cloud_hash) VALUES ('e1', 'u1', 'c1', 'w1', 'team', 'v1', "
        "'" +
        entity.content_hash + "', 'v1', 'uploaded')");
    const auto version = cloud_version(kNewFiles);
    cloud::CloudUpdateRequest r;
    r.owner_user_id = "u1";
    r.library_skill_id = "e1";
    r.manifest = version.manifest;
    r.files = version.files;
    r.cloud_version_id = "v2";
    KillingFs killing(n);
    try {
      (void)cloud::update_managed_cloud_skill(w.state(), w.library(), r, killing);
    } catch (const Killed&) {
    }
    if (!killing.killed()) {
      EXPECT_GT(kills, 0u);
      break;
    }
    ++kills;
    auto recovered = library::recovery::recover_interrupted_operations(w.conn());
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(read_text(dir / ".env"), "TOKEN=1\n");
    EXPECT_EQ(read_text(dir / ".git" / "HEAD"), "ref: refs/heads/main\n");
    // The old content back, or the new one with the record and base at it.
    const auto held = content::build_manifest(dir);
    ASSERT_TRUE(held);
    if (held->content_hash != entity.content_hash) {
      EXPECT_EQ(read_text(dir / "refs/b.md"), "bravo\n");
      EXPECT_EQ(w.text("SELECT l.content_hash || '|' || a.base_hash FROM library_skills l JOIN "
                       "library_skill_attributions a ON a.library_skill_id = l.id"),
                held->content_hash + "|" + held->content_hash);
    }
  }
}

TEST(CloudUpdateFaults, AFailureAtEveryChangeLeavesTreesAndTablesAsTheyWere) {
  std::size_t injected = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failure at change " + std::to_string(n));
    CloudInstallWorld w;
    const auto entity = w.add_entity("e1", ".spaces/w1/demo", skill_files("demo"));
    w.exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
        "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
        "latest_cloud_version, latest_cloud_hash) VALUES ('e1', 'u1', 'c1', 'w1', 'team', 'v1', '" +
        entity.content_hash + "', 'v1', '" + entity.content_hash + "')");
    // A copy as deployed, which the update rewrites after its commit.
    const fs::path copy = fs::path(w.codex.skill_dirs.front()) / "demo";
    for (const auto& [path, content] : skill_files("demo")) write_text(copy / path, content);
    w.add_row("row-copy", "e1", copy, DeploymentMode::Copy, entity.content_hash,
              w.codex.instance_id);
    const std::string tree = w.tree();
    const std::string tables = w.all_tables();
    const std::string old_copy = tree_snapshot(copy);
    cloud::CloudUpdateRequest r;
    const auto version = cloud_version(kNewFiles);
    r.owner_user_id = "u1";
    r.library_skill_id = "e1";
    r.manifest = version.manifest;
    r.files = version.files;
    r.cloud_version_id = "v2";
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    auto result = cloud::update_managed_cloud_skill_inner(w.conn(), w.library(), r, "", failing);
    if (!failing.injected()) {
      ASSERT_TRUE(result) << result.error();
      break;
    }
    ++injected;
    if (!result) {
      EXPECT_EQ(w.tree(), tree) << result.error();
      EXPECT_EQ(w.all_tables(), tables) << result.error();
    } else {
      // The failure hit the copy's rewrite after the commit: the old copy
      // stands whole, marked behind, or the new one, recorded, with the old
      // one kept aside by a failed clean-up.
      const auto status =
          w.text("SELECT health_status || '|' || IFNULL(last_error, '') FROM skill_deployments");
      if (tree_snapshot(copy) == old_copy) {
        EXPECT_EQ(status, "behind|复制部署对齐失败");
      } else {
        EXPECT_EQ(read_text(copy / "refs/b.md"), "bravo\n");
        EXPECT_EQ(status, "ok|");
      }
      for (const auto& rel : w.hidden()) {
        EXPECT_TRUE(rel == ".tarnix-snapshots" || rel == ".tarnix-staging" ||
                    rel.starts_with(".tarnix-snapshots/.tarnix-lib-snapshot-") ||
                    fs::path(rel).filename().string().starts_with(".tarnix-copy-backup-"))
            << rel;
      }
    }
  }
  EXPECT_GT(injected, 0u);
}

}  // namespace update_test
}  // namespace
}  // namespace tarnix::testing
