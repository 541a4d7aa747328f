// The snapshots a cloud update keeps, listed and put back on real trees and
// a real database: a restore keeps the content it replaces as a new
// snapshot, the device's own files stay, the base goes back with the
// content, and a kill at any change loses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "library/cloud/update.h"
#include "library/recovery/journal.h"
#include "support/cloud_install_world.h"
#include "support/failure.h"
#include "support/killing_fs.h"

namespace tarnix::testing {
namespace {
namespace snapshot_restore_test {

namespace fs = std::filesystem;
namespace cloud = library::cloud;

const std::vector<std::pair<std::string, std::string>> kVersionTwo = {
    {"SKILL.md", "---\nname: Demo v2\n---\nNew body\n"}, {"refs/b.md", "bravo\n"}};

// Entity "e1" at .spaces/w1/demo tied by u1 to c1 at v1, holding a .env and
// a .git of the device, updated to v2 once: one snapshot holds v1.
struct RestoreWorld {
  RestoreWorld() {
    auto files = skill_files("demo");
    files.emplace_back(".env", "TOKEN=1\n");
    entity = w.add_entity("e1", ".spaces/w1/demo", files);
    write_text(dir() / ".git" / "HEAD", "ref: refs/heads/main\n");
    w.exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
        "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
        "latest_cloud_version, latest_cloud_hash) VALUES ('e1', 'u1', 'c1', 'w1', 'team', 'v1', "
        "'" +
        entity.content_hash + "', 'v1', '" + entity.content_hash + "')");
    v1_tree = tree_snapshot(dir());
    const auto version = cloud_version(kVersionTwo);
    cloud::CloudUpdateRequest r;
    r.owner_user_id = "u1";
    r.library_skill_id = "e1";
    r.manifest = version.manifest;
    r.files = version.files;
    r.cloud_version_id = "v2";
    auto updated = cloud::update_managed_cloud_skill(w.state(), w.library(), r);
    EXPECT_TRUE(updated) << updated.error();
    first = *w.text("SELECT id FROM local_download_snapshots");
  }

  fs::path dir() const { return w.library() / ".spaces" / "w1" / "demo"; }

  CloudInstallWorld w;
  records::LibrarySkillRecord entity;
  std::string v1_tree;
  std::string first;
};

TEST(UpdateSnapshotRestore, ARestorePutsTheSnapshotBackAndKeepsWhatItReplaced) {
  RestoreWorld r;
  // An edit after the update, which the restore must not lose.
  write_text(r.dir() / "refs/b.md", "bravo, edited here\n");

  auto listed = cloud::list_update_snapshots(r.w.state(), r.w.library(), "e1");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, r.first);
  EXPECT_EQ((*listed)[0].previous_version_id, "v1");
  EXPECT_EQ((*listed)[0].installed_version_id, "v2");
  // The update carried .env on into the new content: the snapshot holds
  // the version's files alone.
  EXPECT_EQ((*listed)[0].files, (std::vector<std::string>{"SKILL.md", "refs/notes.md"}));
  EXPECT_EQ((*listed)[0].content_hash, cloud_version(skill_files("demo")).manifest.content_hash);
  EXPECT_FALSE((*listed)[0].unreadable.has_value());

  auto restored = cloud::restore_update_snapshot(r.w.state(), r.w.library(), "u1", "e1", r.first);
  ASSERT_TRUE(restored) << restored.error();
  // The v1 content with the device's own files, recorded, at base v1 again;
  // the cloud's latest stays v2.
  EXPECT_EQ(tree_snapshot(r.dir()), r.v1_tree);
  EXPECT_EQ(r.w.text("SELECT l.content_hash || '|' || a.base_version || '|' || a.base_hash || "
                     "'|' || a.latest_cloud_version FROM library_skills l JOIN "
                     "library_skill_attributions a ON a.library_skill_id = l.id"),
            r.entity.content_hash + "|v1|" + r.entity.content_hash + "|v2");
  // The edited v2 content is the newest snapshot; the chosen one stays.
  EXPECT_EQ(read_text(restored->kept_at / "refs/b.md"), "bravo, edited here\n");
  listed = cloud::list_update_snapshots(r.w.state(), r.w.library(), "e1");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, restored->snapshot_id);
  EXPECT_EQ((*listed)[0].previous_version_id, "v2");
  EXPECT_EQ((*listed)[0].content_hash, content::build_manifest(restored->kept_at)->content_hash);
  EXPECT_NE((*listed)[0].content_hash, cloud_version(kVersionTwo).manifest.content_hash);
  EXPECT_EQ((*listed)[1].id, r.first);

  // Restoring that one brings the edit back, and keeps v1 once more.
  auto again =
      cloud::restore_update_snapshot(r.w.state(), r.w.library(), "u1", "e1", restored->snapshot_id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_text(r.dir() / "refs/b.md"), "bravo, edited here\n");
  EXPECT_EQ(read_text(r.dir() / ".env"), "TOKEN=1\n");
  EXPECT_EQ(read_text(r.dir() / ".git" / "HEAD"), "ref: refs/heads/main\n");
  EXPECT_EQ(r.w.text("SELECT base_version FROM library_skill_attributions"), "v2");
  EXPECT_EQ(r.w.text("SELECT content_hash FROM library_skills"),
            content::build_manifest(r.dir())->content_hash);
  EXPECT_EQ(read_text(again->kept_at / "SKILL.md"), skill_files("demo")[0].second);
  EXPECT_EQ(r.w.text("SELECT group_concat(phase || '|' || status, ' ') FROM library_operations "
                     "WHERE source_path <> 'v2'"),
            "database_committed|completed database_committed|completed");
}

TEST(UpdateSnapshotRestore, ASnapshotThatIsNotTheEntitysActiveOneIsRefusedAndNothingChanges) {
  RestoreWorld r;
  r.w.add_entity("e2", ".spaces/w1/other", skill_files("other"));
  r.w.exec(
      "INSERT INTO local_download_snapshots (id, skill_path, snapshot_path, "
      "previous_cloud_skill_id, previous_version_id, previous_content_hash, "
      "installed_version_id, installed_content_hash, status) VALUES ('gone', '" +
      r.dir().string() + "', '" + (r.w.world() / "nowhere").string() +
      "', 'c1', 'v0', 'h', 'v1', 'h', 'active'), ('old', '" + r.dir().string() + "', '" +
      (r.w.world() / ".tarnix-snapshots").string() + "', 'c1', 'v0', 'h', 'v1', 'h', 'expired')");
  const std::string tree = r.w.tree();
  struct Case {
    std::string entity;
    std::string snapshot;
  };
  for (const Case& c :
       {Case{"e1", "unknown"}, Case{"e1", "gone"}, Case{"e1", "old"}, Case{"e2", r.first}}) {
    SCOPED_TRACE(c.entity + "/" + c.snapshot);
    auto refused =
        cloud::restore_update_snapshot(r.w.state(), r.w.library(), "u1", c.entity, c.snapshot);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ErrorCode::SnapshotGone);
    EXPECT_EQ(tarnix::testing::failure(refused.error()), "snapshotGone");
    EXPECT_EQ(r.w.tree(), tree);
  }
  // A snapshot whose folder went away is not offered.
  auto listed = cloud::list_update_snapshots(r.w.state(), r.w.library(), "e1");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, r.first);
}

// A process killed at any change of a restore leaves, after the next start,
// either content whole at the entity, and the other one in a snapshot.
TEST(UpdateSnapshotRestore, AKillAtAnyChangeLosesNeitherContent) {
  std::size_t kills = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("killed at change " + std::to_string(n));
    RestoreWorld r;
    write_text(r.dir() / "refs/b.md", "bravo, edited here\n");
    const std::string edited = tree_snapshot(r.dir());
    KillingFs killing(n);
    try {
      (void)cloud::restore_update_snapshot(r.w.state(), r.w.library(), "u1", "e1", r.first,
                                           killing);
    } catch (const Killed&) {
    }
    if (!killing.killed()) {
      EXPECT_GT(kills, 0u);
      break;
    }
    ++kills;
    auto recovered = library::recovery::recover_interrupted_operations(r.w.conn());
    ASSERT_TRUE(recovered) << recovered.error();
    const std::string now = tree_snapshot(r.dir());
    ASSERT_TRUE(now == edited || now == r.v1_tree) << now;
    if (now == r.v1_tree) {
      // The edit is in an active snapshot, which the list offers (the
      // killed process left its lock poisoned: the rows are read here).
      const auto paths = r.w.text(
          "SELECT group_concat(snapshot_path, char(10)) FROM local_download_snapshots WHERE "
          "status = 'active'");
      ASSERT_TRUE(paths);
      bool kept = false;
      std::size_t start = 0;
      while (start <= paths->size()) {
        const std::size_t end = std::min(paths->find('\n', start), paths->size());
        const fs::path path(paths->substr(start, end - start));
        kept = kept || (fs::exists(path / "refs/b.md") &&
                        read_text(path / "refs/b.md") == "bravo, edited here\n");
        start = end + 1;
      }
      EXPECT_TRUE(kept);
      EXPECT_EQ(r.w.text("SELECT content_hash FROM library_skills"), r.entity.content_hash);
    }
  }
}

}  // namespace snapshot_restore_test
}  // namespace
}  // namespace tarnix::testing
