// The identity-index commands on a real library and database: the refresh
// rebuilds one account's claims from its rows, the clear unties one entity
// for one account.
#include "commands/cloud/index_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/identity_index.h"
#include "support/deploy_world.h"
#include "support/failing_fs.h"
#include "support/tree_snapshot.h"

namespace tarnix::commands::cloud {
namespace {

namespace fs = std::filesystem;
namespace identity_index = ::tarnix::library::identity_index;
using testing::read_text;
using testing::skill_files;

// The fixture holds three entities and four attributions: u1 has a, b and flat, u2 has a only.
// Only a and b lie in the space ws. The commands go through state, while w sets up and checks the
// rows beside it, so a test sees what reached the database file.
class IndexCommands : public ::testing::Test {
 protected:
  IndexCommands() {
    w.add_entity("a", ".spaces/ws/a", skill_files("a"));
    w.add_entity("b", ".spaces/ws/b", skill_files("b"));
    w.add_entity("flat", "flat", skill_files("flat"));
    for (const char* id : {"a", "b", "flat"}) w.attribute(id, "u1");
    w.attribute("a", "u2");
    // Opened without SQLITE_OPEN_CREATE, so this fails if the world's database file does not exist
    // yet, where a create flag would yield an empty database.
    auto conn = db::Connection::open((w.world().parent_path() / "tarnix.db").string(),
                                     SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(conn);
    // SQLite keeps foreign_keys per connection and usually has it off by default, so it is set on
    // this one too.
    EXPECT_TRUE(conn->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"));
    state = std::make_unique<db::DbState>(std::move(*conn));
  }

  fs::path claim_file(const std::string& slug) const {
    // The optional-like result is dereferenced unchecked, which holds for slugs inside the space.
    // The slug need not be an entity: gone, other, torn and future exist only as index files.
    return *identity_index::claim_path(w.library(), ".spaces/ws/" + slug);
  }
  std::vector<std::string> owners(const std::string& slug) const {
    std::vector<std::string> out;
    // A missing or unreadable file gives an empty list, so tests that mean "the file is gone" ask
    // fs::exists instead. The owners come in file order, and the comparisons depend on it.
    if (auto file = identity_index::read_file(claim_file(slug))) {
      for (const auto& claim : file->claims) out.push_back(claim.owner_user_id);
    }
    return out;
  }
  std::int64_t rows(const std::string& id, const std::string& owner) {
    return w.count("SELECT count(*) FROM library_skill_attributions WHERE library_skill_id = '" +
                   id + "' AND owner_user_id = '" + owner + "'");
  }
  // Plants a claim straight in the index, with no row behind it. It sets no cloud_skill_id and an
  // old time, so a value found there later must come from a refresh.
  void upsert(const std::string& slug, const std::string& owner) {
    identity_index::IndexClaim claim;
    claim.owner_user_id = owner;
    claim.library_skill_id = slug;
    claim.updated_at = "2020-01-01T00:00:00+00:00";
    ASSERT_TRUE(identity_index::upsert_claim(w.library(), ".spaces/ws/" + slug, claim));
  }

  testing::DeployWorld w;
  std::unique_ptr<db::DbState> state;
};

TEST_F(IndexCommands, RefreshMakesTheAccountsClaimsMatchItsRows) {
  upsert("a", "u1");     // stale data of u1, replaced
  upsert("gone", "u1");  // an entity u1 no longer holds
  upsert("gone", "u3");
  upsert("other", "u3");
  // Taken before the refresh, to show that a file with no claim of u1 keeps its exact bytes.
  const std::string other = read_text(claim_file("other"));
  // A torn file and one of another format version are skipped, not fatal.
  testing::write_text(claim_file("torn"), R"({"schemaVersion":1,"relPath":)");
  testing::write_text(claim_file("future"), R"({"schemaVersion":2,"relPath":"x","claims":[]})");

  auto refreshed = refresh_library_identity_index(*state, w.library(), "u1");
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ(owners("a"), (std::vector<std::string>{"u1"}));
  EXPECT_EQ(owners("b"), (std::vector<std::string>{"u1"}));
  // The planted claim had no cloud id, so this one was rebuilt from the row. Claim b did not exist
  // before the refresh; its time equal to a's shows that a's old 2020 stamp was replaced and that
  // one refresh uses one time.
  const auto a = identity_index::read_claim(w.library(), ".spaces/ws/a", "u1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->cloud_skill_id, "cloud-a-u1");
  EXPECT_EQ(a->updated_at,
            identity_index::read_claim(w.library(), ".spaces/ws/b", "u1")->updated_at);
  // Only u1's claim leaves the file, because u1 has no row for it; u3's claim keeps the file
  // alive.
  EXPECT_EQ(owners("gone"), (std::vector<std::string>{"u3"}));
  EXPECT_EQ(read_text(claim_file("other")), other);
  EXPECT_EQ(read_text(claim_file("torn")), R"({"schemaVersion":1,"relPath":)");
  EXPECT_TRUE(fs::exists(claim_file("future")));

  // u2 has its claim written next to u1's; an account without rows leaves
  // every file it held.
  ASSERT_TRUE(refresh_library_identity_index(*state, w.library(), "u2"));
  EXPECT_EQ(owners("a"), (std::vector<std::string>{"u1", "u2"}));
  // With no rows for u3, each of its claims is stale. It was the last owner in both gone and
  // other, and a file that loses its last claim is deleted.
  ASSERT_TRUE(refresh_library_identity_index(*state, w.library(), "u3"));
  EXPECT_FALSE(fs::exists(claim_file("gone")));
  EXPECT_FALSE(fs::exists(claim_file("other")));
  EXPECT_EQ(owners("a"), (std::vector<std::string>{"u1", "u2"}));
}

TEST_F(IndexCommands, RefreshAnswersTheIndexFailure) {
  fs_seam::FailingFs failing(fs_seam::real_fs());
  // Claim files are put in place by a rename, so failing the first one stops the refresh at a, the
  // file the error names. No file for b appears either.
  failing.fail_at(1, fs_seam::Mutation::Rename);
  auto refreshed = refresh_library_identity_index(*state, w.library(), "u1", failing);
  ASSERT_FALSE(refreshed);
  // A search from position 0 that returns 0 is a test for a prefix; the text after the colon is
  // left open.
  EXPECT_EQ(
      refreshed.error().text().rfind("无法替换索引文件 " + claim_file("a").string() + ": ", 0), 0u)
      << refreshed.error();
  EXPECT_FALSE(fs::exists(claim_file("a")));
  EXPECT_FALSE(fs::exists(claim_file("b")));
}

TEST_F(IndexCommands, ClearDeletesTheRowAndTheAccountsClaim) {
  ASSERT_TRUE(refresh_library_identity_index(*state, w.library(), "u1"));
  ASSERT_TRUE(refresh_library_identity_index(*state, w.library(), "u2"));

  // The row and the claim are matched by entity and account together, so u2 keeps both of its own.
  ASSERT_TRUE(clear_library_skill_attribution(*state, w.library(), "u1", "a"));
  EXPECT_EQ(rows("a", "u1"), 0);
  EXPECT_EQ(rows("a", "u2"), 1);
  EXPECT_EQ(owners("a"), (std::vector<std::string>{"u2"}));
  // This removes the last claim, and with it the file, but not the directory around it.
  ASSERT_TRUE(clear_library_skill_attribution(*state, w.library(), "u2", "a"));
  EXPECT_FALSE(fs::exists(claim_file("a")));
  EXPECT_TRUE(fs::is_directory(claim_file("a").parent_path()));

  // No row left for the pair: the claim still in the file goes.
  w.exec("DELETE FROM library_skill_attributions WHERE library_skill_id = 'b'");
  // No row matches here, yet the call succeeds and still removes the claim, so the index is
  // cleaned whether or not a row was deleted.
  ASSERT_TRUE(clear_library_skill_attribution(*state, w.library(), "u1", "b"));
  EXPECT_FALSE(fs::exists(claim_file("b")));

  // A flat entity has no claim file; an id without a record still loses
  // its row.
  const std::string tree = testing::tree_snapshot(w.library());
  ASSERT_TRUE(clear_library_skill_attribution(*state, w.library(), "u1", "flat"));
  EXPECT_EQ(rows("flat", "u1"), 0);
  w.attribute("ghost", "u1");
  ASSERT_TRUE(clear_library_skill_attribution(*state, w.library(), "u1", "ghost"));
  EXPECT_EQ(rows("ghost", "u1"), 0);
  EXPECT_EQ(testing::tree_snapshot(w.library()), tree);
}

TEST_F(IndexCommands, ClearSucceedsWhenTheClaimFileCannotChange) {
  ASSERT_TRUE(refresh_library_identity_index(*state, w.library(), "u1"));
  // The second owner matters: removing u1's claim must then rewrite the file through a rename, the
  // step made to fail. With u1 alone the file would be deleted instead.
  ASSERT_TRUE(refresh_library_identity_index(*state, w.library(), "u2"));
  const std::string before = read_text(claim_file("a"));
  fs_seam::FailingFs failing(fs_seam::real_fs());
  failing.fail_at(1, fs_seam::Mutation::Rename);
  // The row decides the outcome. A claim left behind is tolerated, since the next refresh of u1
  // drops claims that have no row.
  ASSERT_TRUE(clear_library_skill_attribution(*state, w.library(), "u1", "a", failing));
  // Without this check the test would also pass if no rename had been tried.
  EXPECT_TRUE(failing.injected());
  EXPECT_EQ(rows("a", "u1"), 0);
  EXPECT_EQ(read_text(claim_file("a")), before);
}

TEST_F(IndexCommands, ADatabaseFailureChangesNothing) {
  w.exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON library_skill_attributions "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  // The refresh still works with the trigger in place, as it deletes no attribution rows.
  ASSERT_TRUE(refresh_library_identity_index(*state, w.library(), "u1"));
  const std::string tree = testing::tree_snapshot(w.library());
  // A row that cannot be deleted keeps its claim too, so the two stay in agreement after the
  // error.
  auto cleared = clear_library_skill_attribution(*state, w.library(), "u1", "a");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().code(), ErrorCode::DatabaseFailed) << cleared.error().text();
  EXPECT_EQ(rows("a", "u1"), 1);
  EXPECT_EQ(testing::tree_snapshot(w.library()), tree);
}

}  // namespace
}  // namespace tarnix::commands::cloud
