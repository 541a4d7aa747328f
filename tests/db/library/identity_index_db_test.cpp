// The identity index built from the database: one account's snapshot and
// one entity's claim written from its attribution row.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/identity_index.h"
#include "support/deploy_world.h"
#include "util/timefmt.h"

namespace tarnix::library::identity_index {
namespace {

namespace fs = std::filesystem;
using testing::DeployWorld;
using testing::skill_files;

// Checks how database rows become identity claims: claims_for_owner returns one account's pairs of
// path and claim, and write_attribution stores a single claim under the library root, where
// read_claim finds it again. The constructor seeds four entities, three attributed to "u1" and one
// to "u2", and gives extra column values to "b" alone. The tests share this data, so changing an
// attribution or a creation time alters the expected sizes and order.
class IndexFromDatabase : public ::testing::Test {
 protected:
  IndexFromDatabase() {
    // Created in the order flat, b, a, c; "a" is made the oldest below.
    w.add_entity("flat", "flat", skill_files("flat"));
    w.add_entity("b", ".spaces/ws/b", skill_files("b"));
    w.add_entity("a", ".spaces/ws/a", skill_files("a"));
    w.add_entity("c", ".spaces/ws/c", skill_files("c"));
    w.exec("UPDATE library_skills SET created_at = '2025-01-01T00:00:00+00:00' WHERE id = 'a'");
    for (const char* id : {"flat", "a", "b"}) w.attribute(id, "u1");
    w.attribute("c", "u2");
    w.exec(
        "UPDATE library_skill_attributions SET listing_hash = 'lh', base_version = '2', "
        "workspace_type = 'creator' WHERE library_skill_id = 'b'");
  }

  DeployWorld w;
};

TEST_F(IndexFromDatabase, SnapshotHoldsTheAccountsSpaceEntitiesInCreationOrder) {
  auto snapshot = claims_for_owner(w.conn(), "u1");
  ASSERT_TRUE(snapshot) << snapshot.error();
  // "u1" has three entities, but "flat" does not live under .spaces and is left out.
  ASSERT_EQ(snapshot->size(), 2u);
  EXPECT_EQ((*snapshot)[0].first, ".spaces/ws/a");
  EXPECT_EQ((*snapshot)[1].first, ".spaces/ws/b");
  const IndexClaim& b = (*snapshot)[1].second;
  EXPECT_EQ(b.owner_user_id, "u1");
  EXPECT_EQ(b.library_skill_id, "b");
  EXPECT_EQ(b.cloud_skill_id, "cloud-b-u1");
  EXPECT_EQ(b.workspace_id, "ws");
  EXPECT_EQ(b.workspace_type, records::CloudWorkspaceType::Creator);
  EXPECT_EQ(b.base_version, "2");
  EXPECT_EQ(b.base_hash, "h");
  EXPECT_EQ(b.listing_hash, "lh");
  // Entity "a" never got a listing hash, and its absence must stay distinct from an empty text.
  EXPECT_EQ((*snapshot)[0].second.listing_hash, std::nullopt);
  EXPECT_EQ((*snapshot)[0].second.updated_at, b.updated_at);
  EXPECT_TRUE(timefmt::parse_timestamp(b.updated_at)) << b.updated_at;

  // An account without attributions is an empty success, not an error.
  auto none = claims_for_owner(w.conn(), "nobody");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(IndexFromDatabase, WritesOneEntitysClaimFromItsRow) {
  const fs::path root = w.library();
  // Three ways to have nothing to write: no such entity, an entity of another account, and one
  // outside any space. Each succeeds without even creating the index directory.
  for (const char* id : {"missing", "c", "flat"}) {
    ASSERT_TRUE(write_attribution(w.conn(), root, id, "u1"));
  }
  EXPECT_FALSE(fs::exists(root / ".tarnix-index"));
  ASSERT_TRUE(write_attribution(w.conn(), root, "b", "u1"));
  const auto claim = read_claim(root, ".spaces/ws/b", "u1");
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->cloud_skill_id, "cloud-b-u1");
  EXPECT_EQ(claim->listing_hash, "lh");
}

TEST_F(IndexFromDatabase, ADatabaseFailureIsTheDatabasesText) {
  // With the table renamed, both functions fail on their query and must report the same error.
  w.exec("ALTER TABLE library_skill_attributions RENAME TO gone");
  auto snapshot = claims_for_owner(w.conn(), "u1");
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().code(), ErrorCode::DatabaseFailed) << snapshot.error();
  auto written = write_attribution(w.conn(), w.library(), "b", "u1");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), snapshot.error());
}

}  // namespace
}  // namespace tarnix::library::identity_index
