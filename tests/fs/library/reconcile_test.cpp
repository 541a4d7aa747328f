// Retiring library entities whose directory vanished: which entities count
// as gone, what goes with them, and that a failure at any step puts every
// moved link back and leaves the records for the next refresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/reconcile.h"
#include "support/failing_fs.h"
#include "support/view_world.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;

// Adds one attribution row. The cloud id is built from both id and owner, so two owners of one
// entity get different ids. A failed ASSERT leaves this helper only, and the calling test runs on.
void attribute(LibraryWorld& w, const std::string& id, const std::string& owner) {
  ASSERT_TRUE(w.conn.execute(
      "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, cloud_skill_id, "
      "workspace_id, workspace_type, base_version, base_hash, latest_cloud_version, "
      "latest_cloud_hash) VALUES (?1, ?2, ?3, 'w1', 'team', 'v1', 'h', 'v1', 'h')",
      id, owner, "cloud-" + id + "-" + owner));
}

// Adds up the entity's record, deployment rows and attribution rows: an entity with one link and
// no attribution gives 1 + 1 + 0 = 2, and 0 means that no trace is left. The id is pasted into the
// SQL, so it must not contain a quote.
std::int64_t rows_of(LibraryWorld& w, const std::string& id) {
  return w.count(
      "SELECT (SELECT count(*) FROM library_skills WHERE id = '" + id +
      "') + (SELECT count(*) FROM skill_deployments WHERE library_skill_id = '" + id +
      "') + (SELECT count(*) FROM library_skill_attributions WHERE library_skill_id = '" + id +
      "')");
}

TEST(LibraryReconcile, AVanishedEntityGoesWithItsLinksAndRowsOnly) {
  LibraryWorld w;
  const auto gone = w.add_entity("gone", "gone");
  const auto other = w.add_entity("other", ".spaces/w1/other");
  const auto link = w.add_link(gone, w.agents, "gone-link");
  const auto copy = w.add_copy(gone, w.agents, "gone-copy", DeploymentScope::AgentGlobal);
  const auto project_copy =
      w.add_copy(gone, w.project / ".agents" / "skills", "gone", DeploymentScope::Project);
  // A row of the vanished entity whose target now links to another entity.
  const auto repointed = w.add_link(gone, w.agents, "repointed");
  // Removes the link itself, not what it leads to. The row still names this path, but the link
  // made next belongs to another entity, so retirement may drop the row and must leave the link.
  fs::remove(repointed.target_path);
  fs::create_symlink(w.root / other.rel_path, repointed.target_path);
  const auto other_link = w.add_link(other, w.agents, "other-link");
  attribute(w, "gone", "u1");
  attribute(w, "gone", "u2");
  // The entity directory is replaced by a plain file.
  fs::remove_all(w.root / "gone");
  // A file at the entity's path counts as gone just like an empty place, yet the file is not the
  // library's and has to survive.
  write_text(w.root / "gone", "not a skill\n");

  ASSERT_TRUE(library::reconcile_missing_library_entities(w.conn, w.root));

  EXPECT_EQ(rows_of(w, "gone"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link.target_path)));
  // Copies hold their own content and stay usable without the entity, so they remain on disk
  // although their rows are dropped.
  EXPECT_TRUE(fs::is_directory(copy.target_path));
  EXPECT_TRUE(fs::is_directory(project_copy.target_path));
  EXPECT_EQ(fs::read_symlink(repointed.target_path), w.root / other.rel_path);
  EXPECT_EQ(read_text(w.root / "gone"), "not a skill\n");
  EXPECT_EQ(rows_of(w, "other"), 2);  // record and link row
  EXPECT_TRUE(fs::is_symlink(other_link.target_path));
  EXPECT_TRUE(hidden_working_entries(w.base()).empty());
}

// Puts all the cases into one library and reconciles once, so that the intact entities must also
// survive a run that retires their neighbours.
TEST(LibraryReconcile, WhatCountsAsGone) {
  struct Case {
    std::string id;
    std::function<void(LibraryWorld&)> change;
    bool retired;
  };
  const std::vector<Case> cases = {
      {"intact", [](LibraryWorld&) {}, false},
      {"link-to-dir",
       [](LibraryWorld& w) {
         // The real directory moves out of the library and a link takes its name, so the entity is
         // still reachable.
         fs::rename(w.root / "link-to-dir", w.base() / "real-dir");
         fs::create_symlink(w.base() / "real-dir", w.root / "link-to-dir");
       },
       false},
      {"deleted", [](LibraryWorld& w) { fs::remove_all(w.root / "deleted"); }, true},
      {"link-to-nothing",
       [](LibraryWorld& w) {
         // The name has to be free first, because create_symlink fails on an existing entry.
         fs::remove_all(w.root / "link-to-nothing");
         fs::create_symlink(w.base() / "nothing", w.root / "link-to-nothing");
       },
       true},
      {"link-to-file",
       [](LibraryWorld& w) {
         fs::remove_all(w.root / "link-to-file");
         write_text(w.base() / "a-file", "x");
         fs::create_symlink(w.base() / "a-file", w.root / "link-to-file");
       },
       true},
  };
  LibraryWorld w;
  for (const auto& c : cases) {
    // The agent link is made while the entity is still whole; the change comes afterwards, as it
    // would in use.
    w.add_link(w.add_entity(c.id, c.id), w.agents, c.id);
    c.change(w);
  }
  ASSERT_TRUE(library::reconcile_missing_library_entities(w.conn, w.root));
  for (const auto& c : cases) {
    // 2 is the record plus its one link row, so a kept entity must have lost neither.
    EXPECT_EQ(rows_of(w, c.id), c.retired ? 0 : 2) << c.id;
    EXPECT_EQ(fs::is_symlink(w.agents / c.id), !c.retired) << c.id;
  }
}

TEST(LibraryReconcile, AMissingLibraryRootOrEmptyLibraryChangesNothing) {
  LibraryWorld w;
  w.add_entity("e", "e");
  // With the root itself missing, every entity looks missing. Retiring on that evidence would
  // empty the library, so the record must stay: 1, as this entity has no link.
  ASSERT_TRUE(library::reconcile_missing_library_entities(w.conn, w.base() / "no-such-root"));
  EXPECT_EQ(rows_of(w, "e"), 1);

  LibraryWorld empty;
  EXPECT_TRUE(library::reconcile_missing_library_entities(empty.conn, empty.root));
}

TEST(LibraryReconcile, AFailureAtAnyStepPutsEveryLinkBackAndKeepsTheRows) {
  // Run n makes the nth file system change fail, in a new world each time. The first run in which
  // no fault was injected had fewer than n changes, so every step has been tried and the loop
  // ends.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failing change " + std::to_string(n));
    LibraryWorld w;
    const auto gone = w.add_entity("gone", "gone");
    w.add_link(gone, w.agents, "first");
    w.add_link(gone, w.agents, "second");
    w.add_copy(gone, w.agents, "copy", DeploymentScope::AgentGlobal);
    attribute(w, "gone", "u1");
    fs::remove_all(w.root / "gone");
    // Taken after the entity was deleted, so any difference later comes from the reconciliation
    // alone.
    const auto tree_before = tree_snapshot(w.agents);
    const auto rows_before = w.dump("SELECT * FROM skill_deployments ORDER BY id") +
                             w.dump("SELECT * FROM library_skill_attributions") +
                             w.dump("SELECT * FROM library_skills");

    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    // The call succeeds even when a fault was injected: a failure to retire an entity is not
    // passed on to the caller.
    ASSERT_TRUE(library::reconcile_missing_library_entities(w.conn, w.root, failing));
    if (!failing.injected()) {
      // Proves that at least one earlier run did meet a fault. Ending at n = 1 would mean that no
      // change went through the given file system.
      EXPECT_GT(n, 1u);
      EXPECT_EQ(rows_of(w, "gone"), 0);
      // symlink_status looks at the link itself. A plain exists would follow it to the deleted
      // entity and answer false even if the link were still there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(w.agents / "first")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(w.agents / "second")));
      EXPECT_TRUE(hidden_working_entries(w.base()).empty());
      break;
    }
    const auto hidden = hidden_working_entries(w.base());
    // No rows means the database change went through, so the links are not coming back and at most
    // a hidden leftover remains. Otherwise everything must be as before.
    if (rows_of(w, "gone") == 0) {
      // Retired; only the discard of a moved link failed, which the
      // start-up recovery deletes (no row is left for it).
      ASSERT_EQ(hidden.size(), 1u);
      EXPECT_TRUE(hidden[0].starts_with("agent/skills/.tarnix-uninstall-")) << hidden[0];
      continue;
    }
    EXPECT_EQ(tree_snapshot(w.agents), tree_before);
    EXPECT_EQ(w.dump("SELECT * FROM skill_deployments ORDER BY id") +
                  w.dump("SELECT * FROM library_skill_attributions") +
                  w.dump("SELECT * FROM library_skills"),
              rows_before);
    EXPECT_TRUE(hidden.empty());
    ASSERT_LT(n, 50u);
  }
}

TEST(LibraryReconcile, ADatabaseFailurePutsTheLinksBackAndTheNextRefreshRetries) {
  LibraryWorld w;
  const auto gone = w.add_entity("gone", "gone");
  const auto link = w.add_link(gone, w.agents, "gone");
  fs::remove_all(w.root / "gone");
  // Makes deleting the record fail inside the database while the file system works normally, so
  // the links have to be restored for a reason other than a file error.
  ASSERT_TRUE(
      w.conn.exec("CREATE TRIGGER keep_entities BEFORE DELETE ON library_skills "
                  "BEGIN SELECT RAISE(ABORT, 'entities are kept'); END"));

  // The sweep still reports success, and the record and link row, 2 in all, are kept.
  ASSERT_TRUE(library::reconcile_missing_library_entities(w.conn, w.root));
  EXPECT_EQ(rows_of(w, "gone"), 2);
  EXPECT_EQ(fs::read_symlink(link.target_path), w.root / "gone");
  // Called directly for one entity, retirement does return the database error that the sweep keeps
  // to itself.
  auto direct = library::retire_unavailable_entity(w.conn, w.root, gone);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().code(), ErrorCode::DatabaseFailed) << direct.error();
  EXPECT_TRUE(hidden_working_entries(w.base()).empty());

  ASSERT_TRUE(w.conn.exec("DROP TRIGGER keep_entities"));
  // The failed attempts left nothing that blocks a retry: the same call now completes.
  ASSERT_TRUE(library::reconcile_missing_library_entities(w.conn, w.root));
  EXPECT_EQ(rows_of(w, "gone"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link.target_path)));
}

}  // namespace
}  // namespace tarnix::testing
