// The reclaim records: what the interface may send, what a report looks
// like, and the workspace order and slug map the scan relies on.
#include "library/cloud/reclaim_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/json_strict.h"

namespace tarnix::library::cloud {
namespace {

using json::FromJson;
using json::Json;

// Reports bad JSON with EXPECT because ASSERT needs a function returning void. A failed parse
// yields a null Json, so the caller still has a value to hand to the reader.
Json parse(const std::string& text) {
  auto parsed = json_strict::parse_strict_ordered(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Json();
}

// The closing brace is left off so that a case can append further keys before it closes the object
// itself.
constexpr const char* kSkill =
    R"({"cloudSkillId":"c","slug":"s","latestVersionId":"v","latestHash":"h")";
// Open-ended like kSkill, and without an action, so that each case decides whether the key is
// absent, null or set.
constexpr const char* kDecision =
    R"({"relPath":".spaces/w/s","workspaceId":"w","workspaceType":"team","cloudSkillId":"c",)"
    R"("cloudSlug":"s","localHash":"h","latestVersionId":"v","latestHash":"h",)"
    R"("baseVersionId":"v","baseHash":"h")";

// Reads one workspace object per case and checks whether the whole record is accepted. A fault
// deep inside, such as an incomplete version entry in one skill, must reject the workspace and not
// just drop that entry.
TEST(ReclaimTypes, InputRecordsAreReadOrRejectedWhole) {
  struct Case {
    std::string workspace;  // one workspace object
    bool accepted;
  };
  // A std::string copy is needed because the cases join it to raw literals with +, which does not
  // work between two character pointers.
  const std::string skill = kSkill;
  // An empty skills list is accepted but a missing one is not, and the workspace type is
  // case-sensitive. Within a skill, an unknown key is ignored and a null listing counts as absent,
  // yet a null versions is rejected even though the key may be left out.
  const std::vector<Case> cases = {
      {R"({"workspaceId":"w","workspaceType":"team","skills":[]})", true},
      {R"({"workspaceId":"w","workspaceType":"team"})", false},
      {R"({"workspaceId":"w","workspaceType":"Team","skills":[]})", false},
      {R"({"workspaceId":"w","workspaceType":"team","skills":[)" + skill + "}]}", true},
      {R"({"workspaceId":"w","workspaceType":"team","skills":[)" + skill + R"(,"versions":null}]})",
       false},
      {R"({"workspaceId":"w","workspaceType":"team","skills":[)" + skill + R"(,"listing":null}]})",
       true},
      {R"({"workspaceId":"w","workspaceType":"team","skills":[)" + skill + R"(,"other":1}]})",
       true},
      {R"({"workspaceId":"w","workspaceType":"team","skills":[)" + skill +
           R"(,"latestVersionNo":3}]})",
       false},
      {R"({"workspaceId":"w","workspaceType":"team","skills":[)" + skill +
           R"(,"versions":[{"versionId":"a"}]}]})",
       false},
  };
  for (const auto& c : cases) {
    auto read = FromJson<CloudReclaimWorkspace>::read(parse(c.workspace));
    EXPECT_EQ(read.has_value(), c.accepted) << c.workspace;
  }

  // Index 3 is the accepted skill with just the four keys of kSkill, so this depends on the order
  // of the table. It shows what omitted keys turn into: an empty versions list and unset
  // optionals.
  auto bare = FromJson<CloudReclaimWorkspace>::read(parse(cases[3].workspace));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->skills[0].versions.empty());
  EXPECT_FALSE(bare->skills[0].listing.has_value());
  EXPECT_FALSE(bare->skills[0].latest_version_no.has_value());
}

// An absent action falls back to Defer, the choice that claims nothing by default, but an action
// that is present must be an exact known name.
TEST(ReclaimTypes, ADecisionWithoutActionIsADeferral) {
  const std::string decision = kDecision;
  struct Case {
    std::string text;
    std::optional<ClaimAction> action;  // nullopt: rejected
  };
  // Leaving the key out gives Defer, while null and the capitalised "Associate" reject the record,
  // so a malformed choice is not mistaken for a deferral.
  const std::vector<Case> cases = {
      {decision + "}", ClaimAction::Defer},
      {decision + R"(,"action":"associate"})", ClaimAction::Associate},
      {decision + R"(,"action":"defer"})", ClaimAction::Defer},
      {decision + R"(,"action":null})", std::nullopt},
      {decision + R"(,"action":"Associate"})", std::nullopt},
      {decision + R"(,"versions":null})", std::nullopt},
      {R"({"relPath":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = FromJson<CloudClaimConfirmation>::read(parse(c.text));
    // Stopping here on a mismatch guarantees that c.action holds a value whenever read does, which
    // the dereference below relies on.
    ASSERT_EQ(read.has_value(), c.action.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(read->action, *c.action) << c.text;
    }
  }
}

// Comparing dumped text instead of parsed values also pins the key order, which an object
// comparison could miss.
TEST(ReclaimTypes, ReportsWriteEveryKeyInOrder) {
  // A default report still writes its seven keys, with empty arrays and a zero count, so a reader
  // need not handle missing ones.
  Json empty;
  to_json(empty, CloudReclaimReport{});
  EXPECT_EQ(empty.dump(),
            R"({"claimed":[],"createdRecords":0,"needsConfirmation":[],"conflicts":[],)"
            R"("cloudMissing":[],"skippedWorkspaces":[],"errors":[]})");

  CloudReclaimReport report;
  // These are positional initialisers of mostly strings, so swapping two fields in the struct
  // would still compile. The distinct letters make such a swap show up in the dump below.
  report.claimed.push_back({"r", "s", "w", "c", "v", std::nullopt, "older"});
  // Just two fields are set, so the dump shows the defaults of the rest: empty strings for text,
  // and null for the optional name, version number and listing.
  CloudClaimCandidate candidate;
  candidate.rel_path = "r";
  candidate.workspace_type = CloudWorkspaceType::Team;
  report.needs_confirmation.push_back(candidate);
  report.cloud_missing.push_back({"r", "t", "s", "w", CloudWorkspaceType::Creator, "h"});
  // An error without a path or code: both are written as null, the kind becomes "other" and
  // details stays an empty object.
  report.errors.push_back({std::nullopt, Error("m")});
  // The kind is not passed in; SpaceDirUnreadable alone leads to "io" in the output. The two
  // detail pairs become an object under "details".
  report.errors.push_back(
      {"r", Error(ErrorCode::SpaceDirUnreadable, {{"path", "/s"}, {"reason", "gone"}},
                  "无法读取空间目录 /s: gone")});
  Json out;
  to_json(out, report);
  EXPECT_EQ(out["claimed"].dump(),
            R"([{"relPath":"r","slug":"s","workspaceId":"w","cloudSkillId":"c","versionId":"v",)"
            R"("versionNo":null,"matchKind":"older"}])");
  EXPECT_EQ(out["needsConfirmation"].dump(),
            R"([{"relPath":"r","localTitle":"","slug":"","workspaceId":"","workspaceType":"team",)"
            R"("cloudSkillId":"","cloudSkillName":null,"cloudSlug":"","localHash":"",)"
            R"("localUpdatedAt":"","cloudLatestVersionId":"","cloudLatestVersionNo":null,)"
            R"("cloudLatestHash":"","listing":null}])");
  EXPECT_EQ(out["cloudMissing"].dump(),
            R"([{"relPath":"r","localTitle":"t","slug":"s","workspaceId":"w",)"
            R"("workspaceType":"creator","localHash":"h"}])");
  // Each failure's text and the failure whole.
  EXPECT_EQ(out["errors"].dump(),
            R"([{"relPath":null,"message":"m","failure":{"kind":"other","code":null,)"
            R"("message":"m","details":{}}},{"relPath":"r","message":"无法读取空间目录 /s: gone",)"
            R"("failure":{"kind":"io","code":"spaceDirUnreadable","message":"无法读取空间目录 /s: )"
            R"(gone","details":{"path":"/s","reason":"gone"}}}])");
}

// The scan needs a repeatable workspace order and one skill per slug, so ties and duplicates are
// the cases that matter here.
TEST(ReclaimTypes, WorkspacesSortByIdStablyAndTheLastSkillOfASlugWins) {
  // Both "a" entries compare equal by id, with Team placed before Personal. A sort that also
  // looked at the type, or was not stable, could swap them. The empty id sorts first.
  std::vector<CloudReclaimWorkspace> workspaces = {
      {"b", CloudWorkspaceType::Personal, {}},
      {"a", CloudWorkspaceType::Team, {}},
      {"a", CloudWorkspaceType::Personal, {}},
      {"", CloudWorkspaceType::Creator, {}},
  };
  sort_workspaces(workspaces);
  std::vector<std::string> order;
  for (const auto& w : workspaces) {
    // The type is added to the label because the id alone could not tell the two "a" workspaces
    // apart.
    order.push_back(w.workspace_id + ":" + std::string(w.workspace_type.as_str()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{":creator", "a:team", "a:personal", "b:personal"}));

  // Slugs "x", "X" and "x" give two map entries, since case matters, and the third skill replaces
  // the first under "x".
  std::vector<CloudReclaimSkill> skills(3);
  skills[0].slug = "x";
  skills[0].cloud_skill_id = "first";
  skills[1].slug = "X";
  skills[1].cloud_skill_id = "other case";
  skills[2].slug = "x";
  skills[2].cloud_skill_id = "last";
  auto map = skills_by_slug(skills);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("x").cloud_skill_id, "last");
}

}  // namespace
}  // namespace tarnix::library::cloud
