// The cloud listing commands and claim completion through the dispatcher on
// a real database file: what reaches the library skill, how the stored
// listing hash follows (in sync stays in sync, stale stays stale), the
// refusals, and what a failure leaves written.
#include "commands/cloud/cloud_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cloud_bookkeeping_world.h"

namespace tarnix::testing {
namespace {

using json::Json;

// Library skill "e1" in the space of w1, bound by account u1 to cloud skill
// c1; account u2 binds nothing.
class CloudListingTest : public CloudBookkeepingTest {
 protected:
  // The hash is taken after the update, so it covers the seeded icon and cover. `reset` writes the
  // same values again; change both together, or `hash_before_` no longer stands for an in-sync
  // listing.
  CloudListingTest() {
    add_skill("e1", ".spaces/w1/demo", hash_of('a'));
    exec(
        "UPDATE library_skills SET icon = 'blob:old-icon', icon_source = 'custom', "
        "cover_blob_ref = 'blob:old-cover' WHERE id = 'e1'");
    hash_before_ = listing_hash_of("e1");
  }

  // Puts e1 back as seeded, with the given stored listing hash of u1.
  void reset(const std::optional<std::string>& listing_hash) {
    // Setting `updated_at` to the old stamp lets `stored` tell whether a command touched the row:
    // it then reads "new".
    exec(
        "UPDATE library_skills SET icon = 'blob:old-icon', icon_source = 'custom', "
        "cover_blob_ref = 'blob:old-cover', display_style = 'icon', updated_at = '" +
        std::string(kOldStamp) + "' WHERE id = 'e1'");
    // Clearing the whole table leaves u1's binding as the only one, which the counts and the join
    // in `stored` rely on.
    exec("DELETE FROM library_skill_attributions");
    attribute("e1", "u1", "c1", "w1", "v1", hash_of('a'), listing_hash);
  }

  // "icon|icon_source|cover|style|updated_at stamp|listing" of e1, the
  // listing hash shown as "current" when it equals e1's listing hash now.
  std::string stored() {
    // Computed at the time of the call, so after a command "current" means that the stored hash
    // matches the changed listing, not the seeded one. A NULL hash fails the comparison and falls
    // through to the text "NULL".
    const std::string current = listing_hash_of("e1");
    auto found =
        rows("SELECT l.icon, l.icon_source, l.cover_blob_ref, l.display_style, " +
             stamp_sql("l.updated_at") + ", CASE WHEN a.listing_hash = '" + current +
             "' THEN 'current' ELSE IFNULL(a.listing_hash, 'NULL') END FROM library_skills l JOIN "
             "library_skill_attributions a ON a.library_skill_id = l.id WHERE l.id = 'e1'");
    // Without exactly one joined row the answer is a row count, which matches no expected string
    // and shows up in the failure message.
    return found.size() == 1 ? found.front() : "rows: " + std::to_string(found.size());
  }

  std::string hash_before_;
};

// Stops short of the listing column; each test appends the listing state it expects.
const char* const kUntouched = "blob:old-icon|custom|blob:old-cover|icon|old";

// The listing is marked again only if it was in sync before the change. No stored hash, or one
// equal to the hash before, becomes current; a different one is left alone, although the icon is
// still written. Blanks around the icon are trimmed, and an icon of blanks alone clears both
// `icon` and `icon_source`.
TEST_F(CloudListingTest, IconApplicationKeepsAnInSyncListingInSyncAndAStaleOneStale) {
  struct Case {
    std::optional<std::string> listing_before;  // "before": the hash before the change
    std::string icon;
    std::string after;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "  blob:new-icon  ", "blob:new-icon|custom|blob:old-cover|icon|new|current"},
      {"before", "local:new-icon", "local:new-icon|custom|blob:old-cover|icon|new|current"},
      {"before", " \t ", "NULL|NULL|blob:old-cover|icon|new|current"},
      {"stale", "blob:new-icon", "blob:new-icon|custom|blob:old-cover|icon|new|stale"},
  };
  for (const auto& c : cases) {
    // "before" is a placeholder, because the real hash is known only at run time. "stale" is
    // stored literally and equals no listing hash.
    reset(c.listing_before == "before" ? hash_before_ : c.listing_before);
    EXPECT_EQ(answer_of("apply_cloud_skill_icon_to_library",
                        {{"ownerUserId", "u1"}, {"cloudSkillId", "c1"}, {"icon", c.icon}}),
              "true")
        << c.icon;
    EXPECT_EQ(stored(), c.after) << c.icon;
  }
}

// The listing follows the same rule as for the icon, but the cover reference is stored as given,
// blanks included. A missing and a null reference both clear the cover. A missing or null style
// ends as "icon", which is also the value `reset` puts there.
TEST_F(CloudListingTest, CoverApplicationStoresCoverAndStyleAndFollowsTheListing) {
  struct Case {
    std::optional<std::string> listing_before;
    Json args;
    std::string after;
  };
  const std::vector<Case> cases = {
      {std::nullopt,
       {{"coverBlobRef", "blob:new-cover"}, {"displayStyle", "cover"}},
       "blob:old-icon|custom|blob:new-cover|cover|new|current"},
      {"before",
       {{"coverBlobRef", " local:new-cover "}},
       "blob:old-icon|custom| local:new-cover |icon|new|current"},
      {"before",
       {{"coverBlobRef", nullptr}, {"displayStyle", nullptr}},
       "blob:old-icon|custom|NULL|icon|new|current"},
      {"before", Json::object(), "blob:old-icon|custom|NULL|icon|new|current"},
      {"stale",
       {{"coverBlobRef", "blob:new-cover"}, {"displayStyle", "cover"}},
       "blob:old-icon|custom|blob:new-cover|cover|new|stale"},
  };
  for (const auto& c : cases) {
    reset(c.listing_before == "before" ? hash_before_ : c.listing_before);
    // The table holds only what varies; the owner and cloud skill are added here, so an empty
    // object stands for a call with both optional arguments left out.
    Json args = c.args;
    args["ownerUserId"] = "u1";
    args["cloudSkillId"] = "c1";
    EXPECT_EQ(answer_of("apply_cloud_skill_cover_to_library", args), "true") << args.dump();
    EXPECT_EQ(stored(), c.after) << args.dump();
  }

  // A "local:" reference and the "blob:" reference to the same image give
  // the same listing hash.
  reset(std::nullopt);
  // Asserted because the comparison would also hold if neither call had written anything.
  ASSERT_TRUE(call("apply_cloud_skill_cover_to_library",
                   {{"ownerUserId", "u1"}, {"cloudSkillId", "c1"}, {"coverBlobRef", "local:x"}}));
  const std::string local_hash = listing_hash_of("e1");
  ASSERT_TRUE(call("apply_cloud_skill_cover_to_library",
                   {{"ownerUserId", "u1"}, {"cloudSkillId", "c1"}, {"coverBlobRef", "blob:x"}}));
  EXPECT_EQ(listing_hash_of("e1"), local_hash);
}

// The first two cases share the misspelt style and differ in the account: u1 gets the style error,
// u2 gets false. So the binding is looked up first, and the style, which is case-sensitive, is
// checked only for a bound skill.
TEST_F(CloudListingTest, RefusedStyleOrUnboundAccountWritesNothing) {
  struct Case {
    std::string command;
    Json args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      // The style is checked before anything is written.
      {"apply_cloud_skill_cover_to_library",
       {{"ownerUserId", "u1"},
        {"cloudSkillId", "c1"},
        {"coverBlobRef", "blob:new-cover"},
        {"displayStyle", "Cover"}},
       "error: 未知展示样式: Cover"},
      // No library skill bound: false, and the style is not looked at.
      {"apply_cloud_skill_cover_to_library",
       {{"ownerUserId", "u2"},
        {"cloudSkillId", "c1"},
        {"coverBlobRef", "blob:new-cover"},
        {"displayStyle", "Cover"}},
       "false"},
      {"apply_cloud_skill_cover_to_library",
       {{"ownerUserId", "u1"}, {"cloudSkillId", "c9"}, {"coverBlobRef", "blob:new-cover"}},
       "false"},
      {"apply_cloud_skill_icon_to_library",
       {{"ownerUserId", "u2"}, {"cloudSkillId", "c1"}, {"icon", "blob:new-icon"}},
       "false"},
  };
  for (const auto& c : cases) {
    reset(std::nullopt);
    EXPECT_EQ(answer_of(c.command, c.args), c.answer) << c.args.dump();
    // The expected row includes the old stamp, so even a write of unchanged values would be
    // noticed.
    EXPECT_EQ(stored(), std::string(kUntouched) + "|NULL") << c.args.dump();
  }
}

TEST_F(CloudListingTest, AFailingListingMarkUndoesTheCoverButNotTheIcon) {
  // The trigger fires only for updates that set `listing_hash`, so the cover or icon write before
  // the mark goes through. RAISE(ABORT) undoes just the failing statement, not earlier ones in the
  // same transaction.
  exec(
      "CREATE TRIGGER refuse_mark BEFORE UPDATE OF listing_hash ON library_skill_attributions "
      "BEGIN SELECT RAISE(ABORT, 'mark refused'); END");

  reset(std::nullopt);
  auto cover = call("apply_cloud_skill_cover_to_library", {{"ownerUserId", "u1"},
                                                           {"cloudSkillId", "c1"},
                                                           {"coverBlobRef", "blob:new-cover"},
                                                           {"displayStyle", "cover"}});
  ASSERT_FALSE(cover);
  EXPECT_EQ(cover.error().code(), ErrorCode::DatabaseFailed) << cover.error();
  // The cover write had already succeeded on its own, so the old cover can be back only because
  // the command undid it.
  EXPECT_EQ(stored(), std::string(kUntouched) + "|NULL");

  // The icon application runs its statements one by one.
  auto icon = call("apply_cloud_skill_icon_to_library",
                   {{"ownerUserId", "u1"}, {"cloudSkillId", "c1"}, {"icon", "blob:new-icon"}});
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error().code(), ErrorCode::DatabaseFailed) << icon.error();
  // Here the icon and its new stamp stay while the listing hash is still NULL, the state a caller
  // finds after such a failure.
  EXPECT_EQ(stored(), "blob:new-icon|custom|blob:old-cover|icon|new|NULL");
}

// The command answers null whether or not it found something to mark, so only the stored rows tell
// the cases apart: an unknown library skill, one without an attribution, and an account without
// one.
TEST_F(CloudListingTest, ListingMarkStoresTheCurrentHashOnlyWhereThereIsAnAttribution) {
  add_skill("e2", "flat", hash_of('b'));
  struct Case {
    Json args;
    std::string listing;  // of u1's attribution of e1 afterwards
  };
  const std::vector<Case> cases = {
      {{{"librarySkillId", "e1"}, {"ownerUserId", "u1"}}, "current"},
      {{{"librarySkillId", "nobody"}, {"ownerUserId", "u1"}}, "stale"},
      {{{"librarySkillId", "e2"}, {"ownerUserId", "u1"}}, "stale"},
      {{{"librarySkillId", "e1"}, {"ownerUserId", "u2"}}, "stale"},
  };
  for (const auto& c : cases) {
    reset("stale");
    EXPECT_EQ(answer_of("mark_library_skill_listing_synced", c.args), "null") << c.args.dump();
    // `kUntouched` holds in the successful case too: marking does not move the library skill's own
    // `updated_at`, only that of the attribution, checked below.
    EXPECT_EQ(stored(), std::string(kUntouched) + "|" + c.listing) << c.args.dump();
    // The count shows that a mark without a matching attribution does not insert one.
    EXPECT_EQ(rows("SELECT count(*) FROM library_skill_attributions"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT " + stamp_sql("updated_at") + " FROM library_skill_attributions"),
              std::vector<std::string>{c.listing == "current" ? "new" : "old"});
  }
}

// Claim completion: e1 lies in the space of w2, e2 flat; u1's attributions
// are seeded per case.
class ClaimTest : public CloudBookkeepingTest {
 protected:
  ClaimTest() {
    add_skill("e1", ".spaces/w2/demo", hash_of('a'));
    add_skill("e2", "demo2", hash_of('b'));
  }

  // Version, hash and type differ from what `attribute` seeds ("v1", the hash of 'a', "personal"),
  // so each column shows whether the claim wrote it. The visible workspaces are left out; tests
  // add them where they matter.
  Json claim(const std::string& library_skill_id, const std::string& cloud_skill_id,
             const std::string& workspace_id) {
    return {{"ownerUserId", "u1"},
            {"librarySkillId", library_skill_id},
            {"cloudSkillId", cloud_skill_id},
            {"cloudVersionId", "v2"},
            {"manifestContentHash", hash_of('c')},
            {"workspaceId", workspace_id},
            {"workspaceType", "team"}};
  }

  // Every attribution, its listing hash shown as "current" when it equals
  // its library skill's listing hash now, and its stamps as "old"/"new".
  std::vector<std::string> attributions() {
    std::string current_e1 = listing_hash_of("e1");
    return rows(
        "SELECT library_skill_id, owner_user_id, cloud_skill_id, workspace_id, workspace_type, "
        "base_version, substr(base_hash, 1, 1), latest_cloud_version, "
        "substr(latest_cloud_hash, 1, 1), CASE WHEN listing_hash = '" +
        current_e1 + "' THEN 'current' ELSE IFNULL(listing_hash, 'NULL') END, " +
        stamp_sql("created_at") + ", " + stamp_sql("updated_at") +
        " FROM library_skill_attributions ORDER BY library_skill_id, owner_user_id");
  }
};

// A claim sets base and latest to the same version and hash. Since the cloud skill stays c1, the
// visible workspaces do not matter, even when only the old w1 is listed. The seeded listing "old"
// matches no hash and still becomes current: unlike the icon and cover commands, a claim marks the
// listing whatever was stored.
TEST_F(ClaimTest, WritesBaseAndLatestAndMarksTheListing) {
  struct Case {
    bool seeded;  // u1 already attributes e1 to c1 in w1, listing "old"
    Json visible;
    std::string row;
  };
  const std::vector<Case> cases = {
      // A new row: stamps from the column defaults.
      {false, nullptr, "e1|u1|c1|w2|team|v2|c|v2|c|current|new|new"},
      {false, Json::array({"elsewhere"}), "e1|u1|c1|w2|team|v2|c|v2|c|current|new|new"},
      // An existing row keeps created_at; workspace and type follow the claim.
      {true, nullptr, "e1|u1|c1|w2|team|v2|c|v2|c|current|old|new"},
      {true, Json::array(), "e1|u1|c1|w2|team|v2|c|v2|c|current|old|new"},
      {true, Json::array({"w1"}), "e1|u1|c1|w2|team|v2|c|v2|c|current|old|new"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM library_skill_attributions");
    if (c.seeded) attribute("e1", "u1", "c1", "w1", "v1", hash_of('a'), "old");
    Json args = claim("e1", "c1", "w2");
    // A null in the table means that the key is not sent at all, which is a different case from an
    // empty list.
    if (!c.visible.is_null()) args["visibleWorkspaceIds"] = c.visible;
    EXPECT_EQ(answer_of("complete_library_skill_claim", args), "null") << args.dump();
    EXPECT_EQ(attributions(), std::vector<std::string>{c.row}) << args.dump();
  }
}

// The attribution starts at c-old in w-old and the claim asks for c-new. The move is allowed only
// if the visible list has the requested workspace and lacks the current one. With ["w2"], w-old is
// hidden and w2 visible, so the claim goes on to the placement check: e1 lies in the space of w2
// and moves, e2 lies flat and is refused. With ["w-old", "w2"] the binding to c-old still counts
// and the answer is `claimedByOtherCloudSkill`.
TEST_F(ClaimTest, ChecksGuardTheMoveToAnotherCloudSkill) {
  // The moved row keeps its old `created_at`: the binding is changed in place, not entered as a
  // new one.
  const std::string moved = "e1|u1|c-new|w2|team|v2|c|v2|c|current|old|new";
  const std::string kept = "e1|u1|c-old|w-old|personal|v1|a|v1|a|NULL|old|old";
  const std::string other = "error: claimedByOtherCloudSkill";
  struct Case {
    std::string library_skill_id;
    std::string workspace_id;
    Json visible;
    std::string answer;
  };
  // The cases with a malformed workspace id list that same id as visible. Otherwise the claim
  // would already end at the other cloud skill and never reach the check of the id.
  const std::vector<Case> cases = {
      {"e1", "w2", nullptr, other},
      {"e1", "w2", Json::array(), other},
      // The current workspace is visible: the cloud skill decides.
      {"e1", "w2", Json::array({"w-old", "w2"}), other},
      // Neither is visible: the cloud skill decides.
      {"e1", "w2", Json::array({"w3"}), other},
      // Only the requested workspace is visible: a re-attribution, for a
      // library skill already in that workspace's space.
      {"e1", "w2", Json::array({"w2"}), "null"},
      {"e2", "w2", Json::array({"w2"}), "error: skillNotPlacedInSpace"},
      {"gone", "w2", Json::array({"w2"}), "error: uploadEntityMissing"},
      {"e1", "x/../..", Json::array({"x/../.."}), "error: invalidWorkspaceId{id=x/../..}"},
      {"e1", "a/b", Json::array({"a/b"}), "error: invalidWorkspaceId{id=a/b}"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM library_skill_attributions");
    attribute(c.library_skill_id, "u1", "c-old", "w-old", "v1", hash_of('a'));
    Json args = claim(c.library_skill_id, "c-new", c.workspace_id);
    if (!c.visible.is_null()) args["visibleWorkspaceIds"] = c.visible;
    EXPECT_EQ(answer_of("complete_library_skill_claim", args), c.answer) << args.dump();
    std::string expected = c.answer == "null" ? moved : kept;
    // Both templates start with "e1"; replacing those two characters fits them to the case, so
    // "gone" gives "gone|u1|c-old" and so on.
    expected.replace(0, 2, c.library_skill_id);
    EXPECT_EQ(attributions(), std::vector<std::string>{expected}) << args.dump();
  }
}

TEST_F(ClaimTest, RefusesALibrarySkillWithoutARecord) {
  EXPECT_EQ(answer_of("complete_library_skill_claim", claim("gone", "c1", "w2")),
            "error: uploadEntityMissing");
  EXPECT_TRUE(attributions().empty());

  // Now the binding exists and already names the same cloud skill and workspace, so no move is
  // asked for. The missing record still refuses the claim, and the row keeps its v1 values.
  attribute("gone", "u1", "c1", "w2", "v1", hash_of('a'));
  EXPECT_EQ(answer_of("complete_library_skill_claim", claim("gone", "c1", "w2")),
            "error: uploadEntityMissing");
  EXPECT_EQ(attributions(),
            std::vector<std::string>{"gone|u1|c1|w2|personal|v1|a|v1|a|NULL|old|old"});
}

// u1 already binds c1 to e2, so a row for e1 would be a second binding of the same cloud skill.
// The claim has no answer of its own for this: the caller gets a database error, not
// `claimedByOtherCloudSkill`, and e2's row stays as it was.
TEST_F(ClaimTest, ACloudSkillBoundToAnotherLibrarySkillFailsOnTheUniqueIndex) {
  attribute("e2", "u1", "c1", "w2", "v1", hash_of('b'));
  auto answer = call("complete_library_skill_claim", claim("e1", "c1", "w2"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), ErrorCode::DatabaseFailed) << answer.error();
  EXPECT_EQ(attributions(),
            std::vector<std::string>{"e2|u1|c1|w2|personal|v1|b|v1|b|NULL|old|old"});
}

TEST_F(CloudListingTest, APoisonedLockAnswersEveryCommand) {
  reset(std::nullopt);
  {
    // The inner block releases the guard before the calls, since the commands need the same lock.
    // The poison mark outlives the guard.
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    guard->poison();
  }
  // The arguments carry the keys each command requires, so an argument error cannot take the place
  // of the lock error. The list includes the version observation, which has its own tests
  // elsewhere.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"apply_cloud_skill_cover_to_library",
       {{"ownerUserId", "u1"}, {"cloudSkillId", "c1"}, {"displayStyle", "cover"}}},
      {"apply_cloud_skill_icon_to_library",
       {{"ownerUserId", "u1"}, {"cloudSkillId", "c1"}, {"icon", "blob:x"}}},
      {"mark_library_skill_listing_synced", {{"librarySkillId", "e1"}, {"ownerUserId", "u1"}}},
      {"complete_library_skill_claim",
       {{"ownerUserId", "u1"},
        {"librarySkillId", "e1"},
        {"cloudSkillId", "c1"},
        {"cloudVersionId", "v2"},
        {"manifestContentHash", "h"},
        {"workspaceId", "w1"},
        {"workspaceType", "personal"}}},
      {"observe_library_cloud_versions",
       {{"observations",
         {{{"cloudSkillId", "c1"}, {"latestVersion", "v2"}, {"latestHash", "h"}}}}}},
  };
  for (const auto& [name, args] : calls) {
    // The text is the same for all of them, so a caller can recognise the state whichever command
    // met it.
    EXPECT_EQ(answer_of(name, args), "error: poisoned lock: another task failed inside") << name;
  }
}

}  // namespace
}  // namespace tarnix::testing
