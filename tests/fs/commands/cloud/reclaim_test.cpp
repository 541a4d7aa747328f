// reconcile_library_cloud_claims and confirm_library_cloud_claims through the
// dispatcher, on a real library tree and a real database file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/cloud/reclaim.h"
#include "library/identity_index.h"
#include "support/reclaim_world.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

const std::string kOtherHash(64, 'f');

Json workspace(const std::string& id, const std::vector<Json>& skills,
               const std::string& type = "personal") {
  return {{"workspaceId", id}, {"workspaceType", type}, {"skills", Json(skills)}};
}

Json skill(const std::string& slug, const std::string& latest_id, const std::string& latest_hash,
           const Json& versions = Json::array()) {
  return {{"cloudSkillId", "cloud-" + slug}, {"slug", slug},
          {"latestVersionId", latest_id},    {"latestVersionNo", "2.0.0"},
          {"latestHash", latest_hash},       {"versions", versions}};
}

// The relPath of every row of one report list.
std::vector<std::string> paths_of(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row["relPath"].get<std::string>());
  return out;
}

// Error rows as their relPath and text (the failure beside them left out).
Json texts_of(const Json& errors) {
  Json out = Json::array();
  for (const auto& row : errors)
    out.push_back({{"relPath", row["relPath"]}, {"message", row["message"]}});
  return out;
}

// The decision the interface builds from a candidate, taking the latest
// version as the baseline.
Json associate_latest(const Json& candidate) {
  return {{"relPath", candidate["relPath"]},
          {"workspaceId", candidate["workspaceId"]},
          {"workspaceType", candidate["workspaceType"]},
          {"cloudSkillId", candidate["cloudSkillId"]},
          {"cloudSlug", candidate["cloudSlug"]},
          {"localHash", candidate["localHash"]},
          {"latestVersionId", candidate["cloudLatestVersionId"]},
          {"latestVersionNo", candidate["cloudLatestVersionNo"]},
          {"latestHash", candidate["cloudLatestHash"]},
          {"baseVersionId", candidate["cloudLatestVersionId"]},
          {"baseVersionNo", candidate["cloudLatestVersionNo"]},
          {"baseHash", candidate["cloudLatestHash"]},
          {"listing", candidate["listing"]},
          {"action", "associate"}};
}

class Reclaim : public ReclaimWorld {
 protected:
  // Drops the database file and starts with a new, empty one, as when the
  // user deleted it: the library tree and its claim files stay.
  void delete_database() {
    state_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(base_ / (std::string(db::kDatabaseFileName) + suffix));
    }
    auto opened = db::init_database(base_ / db::kDatabaseFileName);
    ASSERT_TRUE(opened) << opened.error().display();
    state_ = std::make_shared<db::DbState>(std::move(*opened));
  }
};

TEST_F(Reclaim, ALibraryWhoseDatabaseWasDeletedIsTiedAgainThenConfirmedAndStaysPut) {
  const std::string alpha = make_skill(".spaces/ws1/alpha", "alpha");
  const std::string beta = make_skill(".spaces/ws1/beta", "beta");
  const std::string gamma = make_skill(".spaces/ws1/gamma", "gamma");
  const std::string delta = make_skill(".spaces/ws1/delta", "delta");
  make_skill(".spaces/ws1/epsilon", "epsilon");
  make_skill(".spaces/ws1/extra", "extra");

  // An earlier life of the library: gamma was tied to its cloud skill, which
  // left its claim file in the index.
  Json first = reconcile(Json::array({workspace("ws1", {skill("gamma", "g-v1", gamma)})}));
  ASSERT_EQ(paths_of(first["claimed"]), std::vector<std::string>{".spaces/ws1/gamma"});
  ASSERT_TRUE(fs::exists(root_ / ".tarnix-index/claims/ws1/gamma.json"));

  delete_database();

  // The cloud has moved on: gamma has a newer latest version the interface
  // passes without older versions; beta's content is an older version.
  const Json cloud = Json::array({workspace(
      "ws1",
      {skill("alpha", "a-v3", alpha),
       skill("beta", "b-v2", kOtherHash,
             Json::array({{{"versionId", "b-v0"}, {"contentHash", kOtherHash}},
                          {{"versionId", "b-v1"}, {"versionNo", "1.0.0"}, {"contentHash", beta}}})),
       skill("gamma", "g-v2", kOtherHash), skill("delta", "d-v1", kOtherHash),
       skill("epsilon", "e-v1", kOtherHash)})});
  Json second = reconcile(cloud);

  std::vector<std::string> claimed;
  for (const auto& row : second["claimed"]) claimed.push_back(row.dump());
  EXPECT_EQ(
      claimed,
      (std::vector<std::string>{
          R"({"relPath":".spaces/ws1/alpha","slug":"alpha","workspaceId":"ws1","cloudSkillId":"cloud-alpha","versionId":"a-v3","versionNo":"2.0.0","matchKind":"latest"})",
          R"({"relPath":".spaces/ws1/beta","slug":"beta","workspaceId":"ws1","cloudSkillId":"cloud-beta","versionId":"b-v1","versionNo":"1.0.0","matchKind":"older"})",
          R"({"relPath":".spaces/ws1/gamma","slug":"gamma","workspaceId":"ws1","cloudSkillId":"cloud-gamma","versionId":"g-v1","versionNo":null,"matchKind":"older"})",
      }));
  EXPECT_EQ(second["createdRecords"], 6);
  EXPECT_EQ(paths_of(second["needsConfirmation"]),
            (std::vector<std::string>{".spaces/ws1/delta", ".spaces/ws1/epsilon"}));
  EXPECT_EQ(paths_of(second["cloudMissing"]), std::vector<std::string>{".spaces/ws1/extra"});
  EXPECT_EQ(second["conflicts"], Json::array());
  EXPECT_EQ(second["errors"], Json::array());
  EXPECT_EQ(second["needsConfirmation"][0]["localHash"], delta);
  EXPECT_TRUE(fs::exists(root_ / ".tarnix-index/claims/ws1/alpha.json"));
  EXPECT_FALSE(fs::exists(root_ / ".tarnix-index/claims/ws1/delta.json"));

  // The user confirms delta and defers epsilon: the deferral adds nothing.
  Json deferred = associate_latest(second["needsConfirmation"][1]);
  deferred["action"] = "defer";
  Json confirmed =
      confirm(Json::array({associate_latest(second["needsConfirmation"][0]), deferred}));
  EXPECT_EQ(
      confirmed.dump(),
      R"({"claimed":[{"relPath":".spaces/ws1/delta","slug":"delta","workspaceId":"ws1","cloudSkillId":"cloud-delta","versionId":"d-v1","versionNo":"2.0.0","matchKind":"confirmed"}],"createdRecords":0,"needsConfirmation":[],"conflicts":[],"cloudMissing":[],"skippedWorkspaces":[],"errors":[]})");
  EXPECT_EQ(
      attributions(),
      (std::vector<std::string>{
          ".spaces/ws1/alpha|cloud-alpha|a-v3|" + alpha + "|a-v3|" + alpha + "|personal",
          ".spaces/ws1/beta|cloud-beta|b-v1|" + beta + "|b-v2|" + kOtherHash + "|personal",
          ".spaces/ws1/delta|cloud-delta|d-v1|" + kOtherHash + "|d-v1|" + kOtherHash + "|personal",
          ".spaces/ws1/gamma|cloud-gamma|g-v1|" + gamma + "|g-v2|" + kOtherHash + "|personal",
      }));
  EXPECT_TRUE(fs::exists(root_ / ".tarnix-index/claims/ws1/delta.json"));
  EXPECT_EQ(rows("SELECT count(*) FROM local_audit_events WHERE operation = "
                 "'library_cloud_link_recovered'"),
            std::vector<std::string>{"4"});

  // A second reconcile finds everything tied and changes nothing.
  const auto before = everything();
  Json third = reconcile(cloud);
  EXPECT_EQ(third["claimed"], Json::array());
  EXPECT_EQ(third["createdRecords"], 0);
  EXPECT_EQ(paths_of(third["needsConfirmation"]), std::vector<std::string>{".spaces/ws1/epsilon"});
  EXPECT_EQ(paths_of(third["cloudMissing"]), std::vector<std::string>{".spaces/ws1/extra"});
  EXPECT_EQ(everything(), before);

  // The claiming pass relaxes the connection's commits for its length only:
  // the commands after it wait for the disk again.
  EXPECT_EQ(rows("PRAGMA synchronous"), std::vector<std::string>{"2"});
}

// After a reinstall (a new database beside the kept library) the first
// pass may refresh the index before the claims are read: the claims of
// directories without a record stay, and skills uploaded under a slug with
// an upload's suffix are tied again, by their claim or by their content.
TEST_F(Reclaim, ANewDatabaseTiesSkillsUploadedUnderASuffixedSlugAgainAndKeepsTheirClaims) {
  const std::string notes = make_skill(".spaces/ws1/notes", "notes");
  const std::string draft = make_skill(".spaces/ws1/draft", "draft");
  Json first = reconcile(Json::array({workspace(
      "ws1", {skill("notes-0a1b2c3d", "n-v1", notes), skill("draft-9f8e7d6c-2", "d-v1", draft)})}));
  ASSERT_EQ(paths_of(first["claimed"]),
            (std::vector<std::string>{".spaces/ws1/draft", ".spaces/ws1/notes"}));

  delete_database();
  ASSERT_TRUE(call("refresh_library_identity_index", {{"ownerUserId", "u1"}}));
  EXPECT_TRUE(fs::exists(root_ / ".tarnix-index/claims/ws1/notes.json"));
  EXPECT_TRUE(fs::exists(root_ / ".tarnix-index/claims/ws1/draft.json"));

  // The cloud moved on from notes' content: only its claim proves the tie.
  Json second =
      reconcile(Json::array({workspace("ws1", {skill("notes-0a1b2c3d", "n-v2", kOtherHash),
                                               skill("draft-9f8e7d6c-2", "d-v1", draft)})}));
  std::vector<std::string> claimed;
  for (const auto& row : second["claimed"]) claimed.push_back(row.dump());
  EXPECT_EQ(
      claimed,
      (std::vector<std::string>{
          R"({"relPath":".spaces/ws1/draft","slug":"draft","workspaceId":"ws1","cloudSkillId":"cloud-draft-9f8e7d6c-2","versionId":"d-v1","versionNo":null,"matchKind":"latest"})",
          R"({"relPath":".spaces/ws1/notes","slug":"notes","workspaceId":"ws1","cloudSkillId":"cloud-notes-0a1b2c3d","versionId":"n-v1","versionNo":null,"matchKind":"older"})",
      }));
  EXPECT_EQ(second["cloudMissing"], Json::array());
  EXPECT_EQ(second["needsConfirmation"], Json::array());

  // A recorded entity whose tie is gone loses its claim on the next refresh.
  exec(
      "DELETE FROM library_skill_attributions WHERE library_skill_id = (SELECT id FROM "
      "library_skills WHERE rel_path = '.spaces/ws1/draft')");
  ASSERT_TRUE(call("refresh_library_identity_index", {{"ownerUserId", "u1"}}));
  EXPECT_FALSE(fs::exists(root_ / ".tarnix-index/claims/ws1/draft.json"));
  EXPECT_TRUE(fs::exists(root_ / ".tarnix-index/claims/ws1/notes.json"));
}

// A new database after the account lost a team space: the library's space
// folders name the space, and its copies are tied again exactly
// as their claims record (a local edit kept), with nothing asked of the
// service; copies without a claim of the account only get their record.
TEST_F(Reclaim, ANewDatabaseTiesALostSpacesCopiesByTheirKeptClaimsAlone) {
  const std::string kept = make_skill(".spaces/team1/kept", "kept");
  const std::string apart = make_skill(".spaces/team1/apart", "apart");
  const std::string twin = make_skill(".spaces/team2/twin", "twin");
  make_skill(".spaces/team3/marked", "marked");
  make_skill(".spaces/team4/gone", "gone");
  const std::string six = make_skill(".spaces/team6/six", "six");
  Json first = reconcile(Json::array(
      {workspace("team1", {skill("kept", "k-v1", kept), skill("apart", "p-v1", apart)}, "team"),
       workspace("team2", {skill("twin", "t-v1", twin)}, "team"),
       workspace("team4", {skill("gone", "g-v1", hash_of(".spaces/team4/gone"))}, "team")}));
  ASSERT_EQ(first["claimed"].size(), 4u);
  // The member removed: an edit made since, one copy unbound and one whose
  // folder the user deleted; another account's claim and a mark of its own.
  const std::string edited = make_skill(".spaces/team1/kept", "kept, edited here");
  const auto unbind = [&](const std::string& rel_path, const std::string& owner) {
    auto id = rows("SELECT id FROM library_skills WHERE rel_path = '" + rel_path + "'");
    if (!id.empty()) {
      ASSERT_TRUE(call("clear_library_skill_attribution",
                       {{"ownerUserId", owner}, {"librarySkillId", id[0]}}));
    }
    ASSERT_TRUE(library::identity_index::mark_unbound(root_, rel_path, owner));
  };
  unbind(".spaces/team1/apart", "u1");
  unbind(".spaces/team3/marked", "u1");
  fs::remove_all(root_ / ".spaces/team4/gone");
  ASSERT_EQ(reconcile(Json::array({workspace("team6", {skill("six", "s-v1", six)}, "team")}),
                      "u2")["claimed"]
                .size(),
            1u);
  unbind(".spaces/team4/gone", "u2");
  const std::string claim_bytes = read_text(root_ / ".tarnix-index/claims/team1/kept.json");

  delete_database();
  ASSERT_TRUE(call("refresh_library_identity_index", {{"ownerUserId", "u1"}}));

  // The spaces holding copies, typed by the account's own claims: team4's
  // only copy is gone.
  EXPECT_EQ(report("list_library_spaces", {{"ownerUserId", "u1"}}).dump(),
            R"([{"workspaceId":"team1","workspaceType":"team"},)"
            R"({"workspaceId":"team2","workspaceType":"team"},)"
            R"({"workspaceId":"team3","workspaceType":null},)"
            R"({"workspaceId":"team6","workspaceType":null}])");
  EXPECT_EQ(report("list_library_spaces", {{"ownerUserId", "u2"}}).dump(),
            R"([{"workspaceId":"team1","workspaceType":null},)"
            R"({"workspaceId":"team2","workspaceType":null},)"
            R"({"workspaceId":"team3","workspaceType":null},)"
            R"({"workspaceId":"team6","workspaceType":"team"}])");

  // team2 is still listed; team1 and team3 are lost. The skills sent with
  // a lost space are not read.
  Json lost1 = workspace("team1", {skill("apart", "p-v9", apart)}, "team");
  lost1["lost"] = true;
  Json lost3 = workspace("team3", {}, "team");
  lost3["lost"] = true;
  Json second = reconcile(
      Json::array({workspace("team2", {skill("twin", "t-v1", twin)}, "team"), lost1, lost3}));
  std::vector<std::string> claimed;
  for (const auto& row : second["claimed"]) claimed.push_back(row.dump());
  EXPECT_EQ(
      claimed,
      (std::vector<std::string>{
          R"({"relPath":".spaces/team1/kept","slug":"kept","workspaceId":"team1","cloudSkillId":"cloud-kept","versionId":"k-v1","versionNo":null,"matchKind":"kept"})",
          R"({"relPath":".spaces/team2/twin","slug":"twin","workspaceId":"team2","cloudSkillId":"cloud-twin","versionId":"t-v1","versionNo":null,"matchKind":"latest"})",
      }));
  EXPECT_EQ(second["createdRecords"], 4);
  EXPECT_EQ(second["cloudMissing"], Json::array());
  EXPECT_EQ(second["needsConfirmation"], Json::array());
  EXPECT_EQ(second["errors"], Json::array());
  EXPECT_EQ(attributions(),
            (std::vector<std::string>{
                ".spaces/team1/kept|cloud-kept|k-v1|" + kept + "|k-v1|" + kept + "|team",
                ".spaces/team2/twin|cloud-twin|t-v1|" + twin + "|t-v1|" + twin + "|team",
            }));
  EXPECT_NE(edited, kept);
  EXPECT_EQ(hash_of(".spaces/team1/kept"), edited);
  EXPECT_EQ(rows("SELECT rel_path FROM library_skills ORDER BY rel_path"),
            (std::vector<std::string>{".spaces/team1/apart", ".spaces/team1/kept",
                                      ".spaces/team2/twin", ".spaces/team3/marked"}));
  // The kept claim is left as it was, and holds through the next refresh.
  EXPECT_EQ(read_text(root_ / ".tarnix-index/claims/team1/kept.json"), claim_bytes);
  ASSERT_TRUE(call("refresh_library_identity_index", {{"ownerUserId", "u1"}}));
  EXPECT_TRUE(fs::exists(root_ / ".tarnix-index/claims/team1/kept.json"));

  // A second pass finds the copy tied and changes nothing.
  const auto before = everything();
  Json third = reconcile(Json::array({lost1, lost3}));
  EXPECT_EQ(third["claimed"], Json::array());
  EXPECT_EQ(everything(), before);
}

// A kept claim whose cloud skill another entity of the account holds ties
// nothing in a lost space: the copy is listed without a tie.
TEST_F(Reclaim, ALostSpacesClaimOnASkillAnotherEntityHoldsTiesNothing) {
  const std::string one = make_skill(".spaces/team1/one", "one");
  ASSERT_EQ(
      reconcile(Json::array({workspace("team1", {skill("one", "o-v1", one)}, "team")}))["claimed"]
          .size(),
      1u);
  delete_database();
  const std::string other = make_skill(".spaces/team0/other", "other");
  ASSERT_EQ(reconcile(Json::array(
                {workspace("team0", {skill("other", "o-v1", other)}, "team")}))["claimed"]
                .size(),
            1u);
  exec("UPDATE library_skill_attributions SET cloud_skill_id = 'cloud-one'");
  Json lost = workspace("team1", {}, "team");
  lost["lost"] = true;
  Json out = reconcile(Json::array({lost}));
  EXPECT_EQ(out["claimed"], Json::array());
  EXPECT_EQ(paths_of(out["cloudMissing"]), std::vector<std::string>{".spaces/team1/one"});
  EXPECT_EQ(attributions(), std::vector<std::string>{".spaces/team0/other|cloud-one|o-v1|" + other +
                                                     "|o-v1|" + other + "|team"});
}

// A suffixed slug is taken for a directory only when it is the only one of
// the space and no directory bears it: a guess never claims without proof.
TEST_F(Reclaim, ASuffixedSlugIsGuessedOnlyWhenItIsTheOnlyOneAndNoDirectoryBearsIt) {
  const std::string one = make_skill(".spaces/ws1/one", "one");
  const std::string twin = make_skill(".spaces/ws1/one-00000000", "twin");
  const std::string two = make_skill(".spaces/ws2/two", "two");
  Json out = reconcile(Json::array({workspace("ws1", {skill("one-00000000", "o-v1", one)}),
                                    workspace("ws2", {skill("two-11111111", "a-v1", two),
                                                      skill("two-22222222", "b-v1", two)})}));
  EXPECT_EQ(out["claimed"], Json::array());
  EXPECT_EQ(paths_of(out["cloudMissing"]),
            (std::vector<std::string>{".spaces/ws1/one", ".spaces/ws2/two"}));
  EXPECT_EQ(paths_of(out["needsConfirmation"]),
            std::vector<std::string>{".spaces/ws1/one-00000000"});

  struct Case {
    std::string slug;
    bool suffixed;
  };
  for (const auto& [slug, suffixed] : std::vector<Case>{{"one-0a1b2c3d", true},
                                                        {"one-0a1b2c3d-12", true},
                                                        {"one-0a1b2c3", false},
                                                        {"one-0A1B2C3D", false},
                                                        {"one-0a1b2c3d-", false},
                                                        {"one-0a1b2c3d-x", false},
                                                        {"one-0a1b2c3dx", false},
                                                        {"onex0a1b2c3d", false},
                                                        {"one", false},
                                                        {"other-0a1b2c3d", false}}) {
    EXPECT_EQ(library::cloud::is_upload_suffixed_slug(slug, "one"), suffixed) << slug;
  }
}

// Workspace ids and entry names become path segments below ".spaces": one
// that is no single segment is refused before any path is built, and
// nothing outside ".spaces/<id>" is looked at.
TEST_F(Reclaim, WorkspaceIdsAndEntryNamesThatAreNoPathSegmentAreRefused) {
  make_skill(".spaces/outside", "a skill one level up");
  make_skill("outside", "a flat entity");
  make_skill(".spaces/ws1/a:b", "a name that is no segment");
  const std::vector<std::string> refused = {"..", "../..", "ws1/../..", ".hidden", "", "a\\b"};
  Json workspaces = Json::array();
  for (const auto& id : refused) {
    workspaces.push_back(workspace(id, {skill("outside", "v", kOtherHash)}));
  }
  workspaces.push_back(workspace("ws1", {}));
  workspaces.push_back(workspace("gone", {}));

  Json out = reconcile(workspaces);
  std::vector<std::string> errors;
  for (const auto& row : out["errors"]) {
    errors.push_back(Json({{"relPath", row["relPath"]}, {"message", row["message"]}}).dump());
    // The failure travels whole beside its text.
    EXPECT_EQ(row["failure"]["message"], row["message"]);
    EXPECT_EQ(row["failure"]["code"],
              row["relPath"].is_null() ? "invalidWorkspaceId" : "invalidSlug");
  }
  auto refusal = [](const std::string& id) {
    return Json({{"relPath", nullptr}, {"message", "非法 workspace_id: " + id}}).dump();
  };
  // In workspace order: by id, byte by byte.
  const std::vector<std::string> expected = {
      refusal(""),
      refusal(".."),
      refusal("../.."),
      refusal(".hidden"),
      refusal("a\\b"),
      Json({{"relPath", (root_ / ".spaces/ws1/a:b").string()}, {"message", "非法 slug: a:b"}})
          .dump(),
      refusal("ws1/../.."),
  };
  EXPECT_EQ(errors, expected);
  EXPECT_EQ(out["skippedWorkspaces"], Json::array({"gone"}));
  EXPECT_EQ(out["createdRecords"], 0);
  EXPECT_EQ(rows("SELECT count(*) FROM library_skills"), std::vector<std::string>{"0"});
}

TEST_F(Reclaim, ACloudSkillTiedToAnotherEntityIsAConflictAndAFailedClaimLeavesNothing) {
  const std::string one = make_skill(".spaces/ws1/one", "one");
  const std::string two = make_skill(".spaces/ws2/one", "two");
  Json tied = reconcile(Json::array({workspace("ws1", {skill("one", "v1", one)})}));
  ASSERT_EQ(paths_of(tied["claimed"]), std::vector<std::string>{".spaces/ws1/one"});

  // ws2 sends the same cloud skill for its own "one": a conflict. Its record
  // is kept, the first entity's attribution untouched.
  Json conflict = reconcile(Json::array({workspace("ws2", {skill("one", "v1", two)})}));
  EXPECT_EQ(paths_of(conflict["conflicts"]), std::vector<std::string>{".spaces/ws2/one"});
  EXPECT_EQ(conflict["createdRecords"], 1);
  EXPECT_EQ(attributions(), (std::vector<std::string>{".spaces/ws1/one|cloud-one|v1|" + one +
                                                      "|v1|" + one + "|personal"}));

  // A listing that cannot be applied fails the claim: neither the
  // attribution nor the new record stays, and nothing is counted.
  const std::string three = make_skill(".spaces/ws3/three", "three");
  Json bad = skill("three", "v1", three);
  bad["listing"] = {{"name", "Three"}, {"displayStyle", "Cover"}};
  Json failed = reconcile(Json::array({workspace("ws3", {bad})}));
  EXPECT_EQ(texts_of(failed["errors"]).dump(),
            R"([{"relPath":".spaces/ws3/three","message":"未知展示样式: Cover"}])");
  EXPECT_EQ(failed["createdRecords"], 0);
  EXPECT_EQ(failed["claimed"], Json::array());
  EXPECT_EQ(rows("SELECT count(*) FROM library_skills WHERE rel_path = '.spaces/ws3/three'"),
            std::vector<std::string>{"0"});
  EXPECT_FALSE(fs::exists(root_ / ".tarnix-index/claims/ws3/three.json"));
}

// A claim for an older version applies the listing with that version's
// display number; a stored record whose content changed is refreshed while
// the user's display values stay.
TEST_F(Reclaim, OlderBaselineShowsItsVersionAndAStoredRecordIsRefreshedKeepingDisplayValues) {
  make_skill(".spaces/ws1/kept", "before");
  Json first = reconcile(Json::array({workspace("ws1", {})}));
  ASSERT_EQ(first["createdRecords"], 1);
  exec("UPDATE library_skills SET display_name = 'Mine' WHERE rel_path = '.spaces/ws1/kept'");
  const std::string now = make_skill(".spaces/ws1/kept", "after the change");

  Json older =
      skill("kept", "v2", kOtherHash,
            Json::array({{{"versionId", "v1"}, {"versionNo", "1.4.0"}, {"contentHash", now}}}));
  older["listing"] = {{"name", "Cloud name"}, {"description", "Cloud text"}, {"version", "2.0.0"}};
  Json out = reconcile(Json::array({workspace("ws1", {older})}));
  EXPECT_EQ(paths_of(out["claimed"]), std::vector<std::string>{".spaces/ws1/kept"});
  EXPECT_EQ(out["createdRecords"], 0);
  EXPECT_EQ(rows("SELECT display_name, display_description, display_version, content_hash, "
                 "description IS NULL FROM library_skills"),
            std::vector<std::string>{"Mine|Cloud text|1.4.0|" + now + "|1"});
}

TEST_F(Reclaim, ConfirmationChecksEachDecisionAgainAndGoesOnAfterAFailure) {
  const std::string a = make_skill(".spaces/ws1/a", "a");
  const std::string b = make_skill(".spaces/ws1/b", "b");
  make_skill(".spaces/ws1/gone", "gone");
  Json candidates = reconcile(
      Json::array({workspace("ws1", {skill("a", "a-v2", kOtherHash), skill("b", "b-v2", kOtherHash),
                                     skill("gone", "g-v2", kOtherHash)})}))["needsConfirmation"];
  ASSERT_EQ(candidates.size(), 3u);
  fs::remove_all(root_ / ".spaces/ws1/gone");

  auto with = [&](int index, const Json& changes) {
    Json decision = associate_latest(candidates[index]);
    for (const auto& [key, value] : changes.items()) decision[key] = value;
    return decision;
  };
  const Json older_base = {{"baseVersionId", "a-v1"}, {"baseHash", a}};
  const Json both_listed = {
      {"versions", Json::array({{{"versionId", "a-v1"}, {"contentHash", a}},
                                {{"versionId", "a-v2"}, {"contentHash", kOtherHash}}})}};
  Json older_and_listed = older_base;
  older_and_listed.update(both_listed);
  Json decisions = Json::array({
      with(0, {{"workspaceId", "ws2"}}),
      with(0, {{"relPath", ".spaces/ws1/none"}, {"cloudSlug", "none"}}),
      with(2, Json::object()),
      with(0, {{"cloudSlug", "b"}}),
      with(0, {{"localHash", b}}),
      with(0, {{"baseHash", "  "}}),
      with(0, older_base),
      with(0, {{"baseVersionId", "a-v1"},
               {"baseHash", a},
               {"versions", Json::array({{{"versionId", "a-v1"}, {"contentHash", a}}})}}),
      with(0, older_and_listed),
      with(0, Json::object()),
      with(1, {{"cloudSkillId", "cloud-a"}}),
  });
  Json out = confirm(decisions);

  std::vector<std::string> errors;
  for (const auto& row : out["errors"]) {
    const Json& code = row["failure"]["code"];
    errors.push_back(row["relPath"].get<std::string>() + " " + row["message"].get<std::string>() +
                     (code.is_string() ? " [" + code.get<std::string>() + "]" : ""));
  }
  // What the user can meet between the scan and the confirmation carries a
  // code; the rest the page never sends.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        ".spaces/ws1/a 候选路径不属于该空间目录",
                        ".spaces/ws1/none 库记录不存在 [libraryRecordMissing]",
                        ".spaces/ws1/gone 库实体已不存在 [claimEntityMissing]",
                        ".spaces/ws1/a 云端技能 slug 与本地目录不一致",
                        ".spaces/ws1/a 本地内容已变化，请重新扫描后确认 [claimContentChanged]",
                        ".spaces/ws1/a 云端技能或版本信息不完整",
                        ".spaces/ws1/a 基线版本不在云端版本列表中",
                        ".spaces/ws1/a 最新版本不在云端版本列表中",
                        ".spaces/ws1/b 该云端技能已关联到其他本地实体 [claimCloudSkillTaken]",
                    }));
  // Only the first valid decision on a is applied; the repeat is dropped
  // silently, and b may still not take a's cloud skill.
  EXPECT_EQ(paths_of(out["claimed"]), std::vector<std::string>{".spaces/ws1/a"});
  EXPECT_EQ(out["claimed"][0]["versionId"], "a-v1");
  EXPECT_EQ(attributions(), (std::vector<std::string>{".spaces/ws1/a|cloud-a|a-v1|" + a + "|a-v2|" +
                                                      kOtherHash + "|personal"}));
  // The confirmation relaxes the connection's commits for its length only.
  EXPECT_EQ(rows("PRAGMA synchronous"), std::vector<std::string>{"2"});
}

// Entities are committed together, each in its own savepoint: one failing
// between two others is taken back alone (no record, attribution, audit
// event or claim file of it), while the others stay claimed with theirs.
TEST_F(Reclaim, AnEntityFailingAmongOthersIsTakenBackAloneWhileTheOthersAreClaimed) {
  const Json bad_listing = {{"name", "Bad"}, {"displayStyle", "Cover"}};
  const std::string a = make_skill(".spaces/ws1/a", "a");
  const std::string b = make_skill(".spaces/ws1/b", "b");
  const std::string c = make_skill(".spaces/ws1/c", "c");
  Json failing = skill("b", "b-v1", b);
  failing["listing"] = bad_listing;
  // Fourth, fifth and sixth entities wait for confirmation.
  for (const char* slug : {"d", "e", "f"}) make_skill(std::string(".spaces/ws2/") + slug, slug);

  Json out = reconcile(
      Json::array({workspace("ws1", {skill("a", "a-v1", a), failing, skill("c", "c-v1", c)}),
                   workspace("ws2", {skill("d", "d-v2", kOtherHash), skill("e", "e-v2", kOtherHash),
                                     skill("f", "f-v2", kOtherHash)})}));
  Json candidates = out["needsConfirmation"];
  ASSERT_EQ(candidates.size(), 3u);
  std::vector<Json> decisions;
  for (const auto& candidate : candidates) decisions.push_back(associate_latest(candidate));
  decisions[1]["listing"] = bad_listing;
  Json confirmed = confirm(Json(decisions));

  struct Step {
    const char* name;
    Json report;
    std::vector<std::string> claimed;
    std::string failed;
  };
  for (const auto& step :
       {Step{"reconcile", out, {".spaces/ws1/a", ".spaces/ws1/c"}, "ws1/b"},
        Step{"confirm", confirmed, {".spaces/ws2/d", ".spaces/ws2/f"}, "ws2/e"}}) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(texts_of(step.report["errors"]).dump(),
              R"([{"relPath":".spaces/)" + step.failed + R"(","message":"未知展示样式: Cover"}])");
    EXPECT_EQ(paths_of(step.report["claimed"]), step.claimed);
    for (const auto& path : step.claimed) {
      EXPECT_TRUE(fs::exists(root_ / ".tarnix-index/claims" / (path.substr(8) + ".json"))) << path;
    }
    EXPECT_FALSE(fs::exists(root_ / ".tarnix-index/claims" / (step.failed + ".json")));
    EXPECT_EQ(rows("SELECT count(*) FROM local_audit_events WHERE metadata_json LIKE "
                   "'%\"relPath\":\".spaces/" +
                   step.failed + "\"%'"),
              std::vector<std::string>{"0"});
  }
  EXPECT_EQ(out["createdRecords"], 5);
  EXPECT_EQ(rows("SELECT rel_path FROM library_skills ORDER BY rel_path"),
            (std::vector<std::string>{".spaces/ws1/a", ".spaces/ws1/c", ".spaces/ws2/d",
                                      ".spaces/ws2/e", ".spaces/ws2/f"}));
  EXPECT_EQ(rows("SELECT l.rel_path FROM library_skill_attributions a JOIN library_skills l ON "
                 "l.id = a.library_skill_id ORDER BY l.rel_path"),
            (std::vector<std::string>{".spaces/ws1/a", ".spaces/ws1/c", ".spaces/ws2/d",
                                      ".spaces/ws2/f"}));
  EXPECT_EQ(rows("SELECT count(*) FROM local_audit_events"), std::vector<std::string>{"4"});
}

}  // namespace
}  // namespace tarnix::testing
