// Cloud version observation through the dispatcher on a real database file:
// the latest moves on every account's attribution, the base follows where
// the local content already equals the observed version, a list that cannot
// be read is refused whole, and a failure keeps what came before it.
#include "commands/cloud/cloud_versions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cloud_bookkeeping_world.h"

namespace tarnix::testing {
namespace {

using json::Json;

// e1 (content "a") is bound to cloud skill c1 by accounts u1 and u2, at base
// and latest v1/"x"; e2 (content "b") is bound to c2 by u1 at v5/"b".
class CloudVersionsTest : public CloudBookkeepingTest {
 protected:
  CloudVersionsTest() {
    add_skill("e1", "one", hash_of('a'));
    add_skill("e2", "two", hash_of('b'));
    reset();
  }

  void reset() {
    exec("DELETE FROM library_skill_attributions");
    attribute("e1", "u1", "c1", "w1", "v1", hash_of('x'));
    attribute("e1", "u2", "c1", "w1", "v1", hash_of('x'));
    attribute("e2", "u1", "c2", "w1", "v5", hash_of('b'));
  }

  // "skill|owner|base version|base hash digit|latest version|latest hash
  // digit|updated_at stamp" of every attribution.
  std::vector<std::string> attributions() {
    return rows(
        "SELECT library_skill_id, owner_user_id, base_version, substr(base_hash, 1, 1), "
        "latest_cloud_version, substr(latest_cloud_hash, 1, 1), " +
        stamp_sql("updated_at") +
        " FROM library_skill_attributions ORDER BY library_skill_id, owner_user_id");
  }

  static Json seen(const std::string& cloud_skill_id, const std::string& version, char hash) {
    return {{"cloudSkillId", cloud_skill_id},
            {"latestVersion", version},
            {"latestHash", hash_of(hash)}};
  }
};

const std::vector<std::string> kSeeded = {"e1|u1|v1|x|v1|x|old", "e1|u2|v1|x|v1|x|old",
                                          "e2|u1|v5|b|v5|b|old"};

TEST_F(CloudVersionsTest, MovesTheLatestAndABaseThatTheContentAlreadyEquals) {
  struct Case {
    std::string what;
    Json observations;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"nothing observed", Json::array(), kSeeded},
      {"content equals the observed version: base follows, for both accounts",
       Json::array({seen("c1", "v2", 'a')}),
       {"e1|u1|v2|a|v2|a|new", "e1|u2|v2|a|v2|a|new", "e2|u1|v5|b|v5|b|old"}},
      {"content differs: only the latest",
       Json::array({seen("c1", "v2", 'y')}),
       {"e1|u1|v1|x|v2|y|new", "e1|u2|v1|x|v2|y|new", "e2|u1|v5|b|v5|b|old"}},
      {"base hash already equal: the base version stays",
       Json::array({seen("c2", "v6", 'b')}),
       {"e1|u1|v1|x|v1|x|old", "e1|u2|v1|x|v1|x|old", "e2|u1|v5|b|v6|b|new"}},
      {"the stored latest observed again is written again",
       Json::array({seen("c2", "v5", 'b')}),
       {"e1|u1|v1|x|v1|x|old", "e1|u2|v1|x|v1|x|old", "e2|u1|v5|b|v5|b|new"}},
      {"an unbound cloud skill is passed over; the later of two observations stays",
       Json::array({seen("c9", "v1", 'a'), seen("c1", "v2", 'y'), seen("c1", "v3", 'z')}),
       {"e1|u1|v1|x|v3|z|new", "e1|u2|v1|x|v3|z|new", "e2|u1|v5|b|v5|b|old"}},
  };
  for (const auto& c : cases) {
    reset();
    EXPECT_EQ(answer_of("observe_library_cloud_versions", {{"observations", c.observations}}),
              "null")
        << c.what;
    EXPECT_EQ(attributions(), c.after) << c.what;
  }
}

TEST_F(CloudVersionsTest, AnUnreadableListIsRefusedBeforeAnythingIsWritten) {
  const std::string prefix =
      "invalidArgs{command=observe_library_cloud_versions,key=observations,reason=";
  Json missing_hash = seen("c1", "v3", 'a');
  missing_hash.erase("latestHash");
  Json numeric_version = seen("c1", "v3", 'a');
  numeric_version["latestVersion"] = 3;
  struct Case {
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"observations", Json::array({seen("c1", "v2", 'a'), missing_hash})}},
       prefix + "missing field `latestHash`}"},
      {{{"observations", Json::array({seen("c1", "v2", 'a'), numeric_version})}},
       prefix + "invalid type: integer `3`, expected a string}"},
      {{{"observations", seen("c1", "v2", 'a')}},
       prefix + "invalid type: map, expected a sequence}"},
      {Json::object(),
       prefix + "command observe_library_cloud_versions missing required key observations}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_of("observe_library_cloud_versions", c.args), "error: " + c.error)
        << c.args.dump();
    EXPECT_EQ(attributions(), kSeeded) << c.args.dump();
  }
}

TEST_F(CloudVersionsTest, ALatestFailureEndsTheCallAndABaseFailureIsPassedOver) {
  // The base of c1 cannot move: its latest still does, and c2 follows.
  exec(
      "CREATE TRIGGER refuse_base BEFORE UPDATE OF base_version ON library_skill_attributions "
      "BEGIN SELECT RAISE(ABORT, 'base refused'); END");
  auto passed =
      call("observe_library_cloud_versions",
           {{"observations", Json::array({seen("c1", "v2", 'a'), seen("c2", "v6", 'b')})}});
  ASSERT_TRUE(passed) << passed.error();
  EXPECT_EQ(attributions(), (std::vector<std::string>{"e1|u1|v1|x|v2|a|new", "e1|u2|v1|x|v2|a|new",
                                                      "e2|u1|v5|b|v6|b|new"}));

  // The latest of c2 cannot move: c1 before it stays applied, c1 after it
  // is not processed.
  exec("DROP TRIGGER refuse_base");
  reset();
  exec(
      "CREATE TRIGGER refuse_latest BEFORE UPDATE OF latest_cloud_version ON "
      "library_skill_attributions WHEN OLD.cloud_skill_id = 'c2' "
      "BEGIN SELECT RAISE(ABORT, 'latest refused'); END");
  auto failed =
      call("observe_library_cloud_versions",
           {{"observations",
             Json::array({seen("c1", "v2", 'y'), seen("c2", "v6", 'b'), seen("c1", "v3", 'z')})}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), ErrorCode::DatabaseFailed) << failed.error();
  EXPECT_EQ(attributions(), (std::vector<std::string>{"e1|u1|v1|x|v2|y|new", "e1|u2|v1|x|v2|y|new",
                                                      "e2|u1|v5|b|v5|b|old"}));
}

}  // namespace
}  // namespace tarnix::testing
