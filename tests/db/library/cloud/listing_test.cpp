// Applying a cloud listing to a library skill on a real database file: what
// each mode writes, what it keeps, when the account's listing is marked as
// in step with the cloud, and the reading of the listing record.
#include "library/cloud/listing.h"

#include <gtest/gtest.h>

#include <string>

#include "support/cloud_bookkeeping_world.h"

namespace tarnix::testing {
namespace {

using json::Json;
using library::cloud::apply_cloud_listing;
using library::cloud::CloudSkillListing;

// Applies cloud listings, written as JSON, to one library skill and compares a one-line summary of
// the database afterwards. The fixture creates the skill "e1" and its attribution to the account
// "u1"; apply parses a listing and passes it on under the state lock, and stored reads the record,
// its tags and the listing mark back as text. A table of cases covers filling and overwriting,
// resetting the skill before each one. The remaining tests cover a refused style, missing rows and
// the JSON form of the listing.
class ApplyCloudListingTest : public CloudBookkeepingTest {
 protected:
  ApplyCloudListingTest() {
    add_skill("e1", ".spaces/w1/demo", hash_of('a'));
    // A tone that is already set lets a case tell a kept value from a written one: 5 in a summary
    // means the listing changed nothing there.
    exec("UPDATE library_skills SET icon_tone = 5 WHERE id = 'e1'");
    attribute("e1", "u1", "c1", "w1", "v1", hash_of('a'));
  }

  Result<void> apply(const std::string& listing_json, bool overwrite) {
    std::optional<CloudSkillListing> listing;
    // The text "null" stands for no listing at all, which differs from a listing whose keys are
    // absent or blank.
    if (listing_json != "null") {
      auto read = json::FromJson<CloudSkillListing>::read(Json::parse(listing_json));
      EXPECT_TRUE(read) << read.error();
      // When the JSON is refused the failure is recorded but the call goes on with no listing, so
      // a second mismatch may follow from the first.
      if (read) listing = *read;
    }
    // The guard lives until the function returns, so the lock is held for the whole call and
    // released before the test reads the results.
    auto guard = state_->lock();
    EXPECT_TRUE(guard);
    return apply_cloud_listing(**guard, "e1", "u1", listing, overwrite);
  }

  // "name|description|version|icon|source|cover|style|tone|tags|stamp|mark",
  // the mark "synced" when u1's listing hash is e1's current one.
  std::string stored() {
    // Computed when the summary is taken, after the listing was applied, so "synced" means the
    // saved mark matches the record as it now stands. A mark that no longer matches is printed as
    // its raw hash.
    const std::string current = listing_hash_of("e1");
    // The tags are sorted by slot in an inner query, so the text shows their stored order. No tags
    // gives an empty field, not NULL, as in "icon|5||old".
    auto found = rows(
        "SELECT l.display_name, l.display_description, l.display_version, l.icon, l.icon_source, "
        "l.cover_blob_ref, l.display_style, l.icon_tone, (SELECT IFNULL(group_concat(tag_slug, "
        "','), '') FROM (SELECT tag_slug FROM library_skill_tags WHERE library_skill_id = 'e1' "
        "ORDER BY slot)), " +
        stamp_sql("l.updated_at") + ", CASE WHEN a.listing_hash = '" + current +
        "' THEN 'synced' ELSE IFNULL(a.listing_hash, 'unmarked') END FROM library_skills l JOIN "
        "library_skill_attributions a ON a.library_skill_id = l.id WHERE l.id = 'e1'");
    // A missing skill or attribution gives "rows: 0", a readable mismatch instead of a read from
    // an empty list.
    return found.size() == 1 ? found.front() : "rows: " + std::to_string(found.size());
  }
};

TEST_F(ApplyCloudListingTest, FillAndOverwriteWriteWhatTheirRulesAllowAndMarkOnlyAnExactMatch) {
  const std::string long_name(121, 'n');
  struct Case {
    const char* what;
    std::string seed;  // SQL run on e1 first ("" for none)
    std::string listing;
    bool overwrite;
    std::string expected;
  };
  // In the third case the name "Mine" stays and " Desc " is stored trimmed, so the stamp is new;
  // the mark is withheld because the stored name differs from the listing's "Cloud".
  const Case cases[] = {
      {"no listing", "", "null", true, "NULL|NULL|NULL|NULL|NULL|NULL|icon|5||old|unmarked"},
      {"blank listing in overwrite mode", "display_name = 'Mine'",
       R"({"name":"  ","description":"","tags":[]})", true,
       "Mine|NULL|NULL|NULL|NULL|NULL|icon|5|ai-agent|old|unmarked"},
      {"fill keeps the user's name and fills the description", "display_name = 'Mine'",
       R"({"name":"Cloud","description":" Desc "})", false,
       "Mine|Desc|NULL|NULL|NULL|NULL|icon|5||new|unmarked"},
      {"overwrite keeps a stored name over a rejected one", "display_name = 'Mine'",
       R"({"name":")" + long_name + R"(","description":"Desc"})", true,
       "Mine|Desc|NULL|NULL|NULL|NULL|icon|5||new|unmarked"},
      {"a two-part version is never written and does not stop the mark", "",
       R"({"name":"N","version":"1.0"})", false, "N|NULL|NULL|NULL|NULL|NULL|icon|5||new|synced"},
      {"fill keeps a custom icon", "icon = 'blob:mine', icon_source = 'custom'",
       R"({"name":"N","icon":"blob:cloud"})", false,
       "N|NULL|NULL|blob:mine|custom|NULL|icon|5||new|unmarked"},
      {"fill replaces an author icon", "icon = 'a.png', icon_source = 'author'",
       R"({"icon":" blob:cloud "})", false,
       "NULL|NULL|NULL|blob:cloud|custom|NULL|icon|5||new|synced"},
      {"overwrite without an icon clears a custom one",
       "icon = 'blob:mine', icon_source = 'custom'", R"({"name":"N"})", true,
       "N|NULL|NULL|NULL|NULL|NULL|icon|5||new|synced"},
      {"fill keeps a stored cover, which is not compared", "cover_blob_ref = 'blob:c1'",
       R"({"name":"N","cover":"blob:c2"})", false,
       "N|NULL|NULL|NULL|NULL|blob:c1|icon|5||new|synced"},
      {"fill keeps a style chosen against the cover",
       "cover_blob_ref = 'blob:c1', display_style = 'icon'", R"({"displayStyle":"cover"})", false,
       "NULL|NULL|NULL|NULL|NULL|blob:c1|icon|5||old|unmarked"},
      {"overwrite takes a trimmed style and clears the cover", "cover_blob_ref = 'blob:c1'",
       R"({"displayStyle":" cover "})", true, "NULL|NULL|NULL|NULL|NULL|NULL|cover|5||new|synced"},
      {"tones outside 1 to 12 and the stored tone write nothing", "", R"({"iconTone":13})", false,
       "NULL|NULL|NULL|NULL|NULL|NULL|icon|5||old|unmarked"},
      {"a new tone is written but never marks", "", R"({"iconTone":7})", false,
       "NULL|NULL|NULL|NULL|NULL|NULL|icon|7||new|unmarked"},
      // Tags are not stamped on the record.
      {"tags in another order than the store's are not marked", "",
       R"({"tags":["agent-framework","ai-agent"]})", false,
       "NULL|NULL|NULL|NULL|NULL|NULL|icon|5|ai-agent,agent-framework|old|unmarked"},
      {"tags in the store's order are marked", "", R"({"tags":["ai-agent","agent-framework"]})",
       false, "NULL|NULL|NULL|NULL|NULL|NULL|icon|5|ai-agent,agent-framework|old|synced"},
      {"overwrite with an empty list removes the tags", "", R"({"name":"N","tags":[]})", true,
       "N|NULL|NULL|NULL|NULL|NULL|icon|5||new|synced"},
      {"a version alone is written but never marks", "", R"({"version":"v1.2.3"})", false,
       "NULL|NULL|1.2.3|NULL|NULL|NULL|icon|5||new|unmarked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM library_skill_tags");
    // The cases share one record, so values written by the previous case are cleared before the
    // seed is applied.
    exec(
        "UPDATE library_skills SET display_name = NULL, display_description = NULL, "
        "display_version = NULL, icon = NULL, icon_source = NULL, cover_blob_ref = NULL, "
        "display_style = 'icon', icon_tone = 5 WHERE id = 'e1'");
    if (!c.seed.empty()) exec("UPDATE library_skills SET " + c.seed + " WHERE id = 'e1'");
    // Cases whose listing has an empty tag list start with one tag, so there is something to
    // remove or keep. The blank listing leaves "ai-agent" in place, while the overwrite that also
    // carries a name removes it.
    if (c.seed.find("tags") == std::string::npos && c.listing.find("[]") != std::string::npos) {
      exec(
          "INSERT INTO library_skill_tags (library_skill_id, tag_slug, slot) VALUES "
          "('e1', 'ai-agent', 1)");
    }
    // The old stamp is set after the seed and just before the call, so "new" in a summary can come
    // from the applied listing alone.
    exec("UPDATE library_skills SET updated_at = '" + std::string(kOldStamp) + "'");
    exec("UPDATE library_skill_attributions SET listing_hash = NULL");
    auto applied = apply(c.listing, c.overwrite);
    // A failed call ends the whole test, so the cases after it do not run.
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(stored(), c.expected);
  }
}

TEST_F(ApplyCloudListingTest, AnUnknownStyleIsRefusedBeforeAnythingIsWritten) {
  // The style differs from the accepted "cover" by its capital letter: surrounding spaces are
  // trimmed, but case is not ignored.
  auto applied =
      apply(R"({"name":"N","icon":"blob:i","cover":"blob:c","displayStyle":"Cover"})", true);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().text(), "未知展示样式: Cover");
  // The name, icon and cover in the same listing were usable, yet none of them is stored and the
  // stamp is still old.
  EXPECT_EQ(stored(), "NULL|NULL|NULL|NULL|NULL|NULL|icon|5||old|unmarked");
}

TEST_F(ApplyCloudListingTest, AMissingRecordOrAttributionIsHandled) {
  exec("DELETE FROM library_skill_attributions");
  // Without an attribution there is no row to hold the mark, and the call still succeeds.
  EXPECT_TRUE(apply(R"({"name":"N"})", false));
  exec("DELETE FROM library_skills");
  auto applied = apply(R"({"name":"N"})", false);
  ASSERT_FALSE(applied);
  // With the skill itself gone the call fails with a code of its own, which callers can tell from
  // other errors.
  EXPECT_EQ(applied.error().code(), ErrorCode::LibraryRecordMissing);
}

TEST(CloudSkillListingJson, ReadsOptionalKeysRefusesWrongTypesAndWritesEveryKey) {
  auto read = json::FromJson<CloudSkillListing>::read(
      Json::parse(R"({"name":"N","tags":null,"iconTone":3,"extra":1})"));
  ASSERT_TRUE(read) << read.error();
  Json written = *read;
  // Absent keys and an explicit null are both written as null, the unknown key "extra" is dropped,
  // and the keys come out in a fixed order.
  EXPECT_EQ(written.dump(),
            R"({"name":"N","description":null,"icon":null,"cover":null,"displayStyle":null,)"
            R"("version":null,"tags":null,"iconTone":3})");
  // These texts are valid JSON, so the refusal comes from reading the record. One wrong element
  // spoils the whole tag list, and 9223372036854775808 is one more than a signed 64-bit integer
  // can hold.
  for (const char* bad : {R"({"name":1})", R"({"tags":["a",2]})", R"({"iconTone":"3"})",
                          R"({"iconTone":9223372036854775808})", "[]"}) {
    EXPECT_FALSE(json::FromJson<CloudSkillListing>::read(Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace tarnix::testing
