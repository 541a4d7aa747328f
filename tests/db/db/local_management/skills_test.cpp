// The library entity and attribution store against a real, migrated database.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "db/local_management.h"
#include "support/store_fixture.h"

namespace tarnix::testing {
namespace {

namespace lm = db::local_management;
using records::CloudWorkspaceType;
using records::LibrarySkillRecord;
using records::SkillDisplayStyle;
using records::SkillIconSource;

// The fixture gives these tests a connection, conn_, from StoreTest and three shortcuts: insert
// and load go through the store's own functions, while attribute writes a row in plain SQL. Tests
// mix the two routes on purpose. They use exec to put a row into a state of their choosing, then
// check what the store's reads make of it, or write through the store and look at the raw columns
// with query_int and query_text.
class LibraryStoreTest : public StoreTest {
 protected:
  // ASSERT_TRUE inside a helper returns from the helper alone. A failed insert marks the test as
  // failed, but the test body carries on.
  void insert(const LibrarySkillRecord& record) {
    auto done = lm::insert_library_skill(conn_, record);
    ASSERT_TRUE(done) << done.error().display();
  }

  // The result has two layers: the outer one says whether the read worked, the inner optional
  // whether the row exists. ASSERT macros need a void function, so this uses EXPECT and falls back
  // to a default record. Later expectations then fail on plain values instead of dereferencing
  // nothing.
  LibrarySkillRecord load(const std::string& id) {
    auto loaded = lm::load_library_skill(conn_, id);
    EXPECT_TRUE(loaded) << loaded.error().display();
    EXPECT_TRUE(loaded && *loaded) << "no entity " << id;
    return loaded && *loaded ? **loaded : LibrarySkillRecord{};
  }

  // The arguments are spliced between single quotes, so they must not contain one. Workspace type,
  // versions and hashes are the same for each row, and listing_hash is left unset, which
  // AttributionReads relies on. Tests that depend on order pass their own created_at.
  void attribute(const std::string& skill, const std::string& owner, const std::string& cloud,
                 const std::string& workspace,
                 const std::string& created_at = "2025-01-01 00:00:00") {
    exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, cloud_skill_id, "
        "workspace_id, "
        "workspace_type, base_version, base_hash, latest_cloud_version, latest_cloud_hash, "
        "created_at) VALUES ('" +
        skill + "', '" + owner + "', '" + cloud + "', '" + workspace +
        "', 'team', 'v1', 'b', 'v2', 'h', '" + created_at + "')");
  }
};

// A load merges the override columns into title and version, and also reports the raw override.
// With title "tool" and display_name "My tool", both title and display_name read "My tool".
// Description has no override here, so its stored text shows and display_description stays empty.
TEST_F(LibraryStoreTest, DisplayOverridesWinOverSkillMdValuesAndEmptyOverrideCounts) {
  auto record = make_entity("e1", "tool", hash_of('a'));
  record.title = "tool";
  record.display_name = "My tool";
  record.display_version = "2.0.0";
  insert(record);

  auto loaded = load("e1");
  EXPECT_EQ(loaded.title, "My tool");
  EXPECT_EQ(loaded.display_name, "My tool");
  EXPECT_EQ(loaded.version, "2.0.0");
  EXPECT_EQ(loaded.description, "what tool does");
  EXPECT_EQ(loaded.display_description, std::nullopt);

  // Removing the override brings "tool" back, which shows that the insert kept the title in its
  // own column instead of overwriting it with the display name.
  exec("UPDATE library_skills SET display_name = NULL WHERE id = 'e1'");
  loaded = load("e1");
  EXPECT_EQ(loaded.title, "tool");
  EXPECT_EQ(loaded.display_name, std::nullopt);

  // An empty string is not the same as NULL: it still counts as an override and blanks the title.
  exec("UPDATE library_skills SET display_name = '' WHERE id = 'e1'");
  loaded = load("e1");
  EXPECT_EQ(loaded.title, "");
  EXPECT_EQ(loaded.display_name, "");
}

TEST_F(LibraryStoreTest, StoredToneAndStyleReadLeniently) {
  insert(make_entity("e1", "tool", hash_of('a')));
  // tone_sql is an SQL literal, not a number, so that a case can store NULL or the text 'x'.
  struct Case {
    std::string tone_sql;
    std::string style;
    int tone;
    SkillDisplayStyle::Value expected_style;
  };
  // Tones outside 1 to 12, NULL and text read as 1, so 13 gives 1 while 12 stays 12. Styles match
  // by exact case: "cover" gives Cover, but "Cover", "banner" and the empty string fall back to
  // Icon. None of these makes the load fail.
  const std::vector<Case> cases = {
      {"NULL", "icon", 1, SkillDisplayStyle::Icon},  {"0", "banner", 1, SkillDisplayStyle::Icon},
      {"13", "cover", 1, SkillDisplayStyle::Cover},  {"-4", "Cover", 1, SkillDisplayStyle::Icon},
      {"12", "cover", 12, SkillDisplayStyle::Cover}, {"1", "", 1, SkillDisplayStyle::Icon},
      {"'x'", "icon", 1, SkillDisplayStyle::Icon},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("tone " + c.tone_sql + ", style " + c.style);
    exec("UPDATE library_skills SET icon_tone = " + c.tone_sql + ", display_style = '" + c.style +
         "'");
    auto loaded = load("e1");
    EXPECT_EQ(loaded.icon_tone, c.tone);
    EXPECT_EQ(loaded.display_style, c.expected_style);
  }
}

// Unlike tone and style, an unknown icon source or workspace type is an error. One bad row
// therefore fails a whole bulk read instead of being skipped or given a default.
TEST_F(LibraryStoreTest, UnknownStoredEnumTextsFailEveryReadThatMapsTheRow) {
  insert(make_entity("bad", ".spaces/w2/bad", hash_of('b')));
  insert(make_entity("good", ".spaces/w1/good", hash_of('c')));
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE library_skills SET icon = 'i.png', icon_source = 'x' WHERE id = 'bad'");

  // The three reads below must give this same text, index included, so moving icon_source to
  // another position in what one of them selects would break the match.
  const std::string expected =
      "sqlite error: Conversion error from type Text at index: 6, 未知图标来源: x";
  auto one = lm::load_library_skill(conn_, "bad");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().display(), expected);
  auto all = lm::load_all_library_skills(conn_);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().display(), expected);
  // The bad row lies in another space but is still mapped.
  auto collision = lm::find_library_collision(conn_, hash_of('b'), "good", "w1");
  ASSERT_FALSE(collision);
  EXPECT_EQ(collision.error().display(), expected);

  // The attribution hangs on the good entity, so the failures that follow come from the workspace
  // type and not from the bad icon source.
  attribute("good", "u1", "c1", "w1");
  exec("UPDATE library_skill_attributions SET workspace_type = 'org'");
  auto attribution = lm::load_library_skill_attribution(conn_, "good", "u1");
  ASSERT_FALSE(attribution);
  EXPECT_EQ(attribution.error().display(),
            "sqlite error: Conversion error from type Text at index: 4, 未知工作区类型: org");
  // The owner's map fails as a whole; it does not come back without the unreadable row.
  EXPECT_FALSE(lm::load_library_attributions_for_owner(conn_, "u1"));
}

TEST_F(LibraryStoreTest, SingleLookupsFindTheRightEntityWithTags) {
  insert(make_entity("flat", "demo", hash_of('a')));
  auto spaced = make_entity("spaced", ".spaces/w1/demo", hash_of('b'));
  // These tags go in as code-review, development and are expected back as development,
  // code-review. That is neither insertion order nor alphabetical order, so reads sort tags by a
  // rule of the store's own.
  spaced.tags = {"code-review", "development"};
  insert(spaced);
  attribute("flat", "u1", "cloud-1", "w1");

  // Both paths end in demo, and the slug lookup must settle on the one under .spaces, not the flat
  // one.
  auto by_slug = lm::load_library_skill_by_slug(conn_, "demo");
  ASSERT_TRUE(by_slug && *by_slug);
  EXPECT_EQ((*by_slug)->rel_path, ".spaces/w1/demo");
  EXPECT_EQ((*by_slug)->tags, (std::vector<std::string>{"development", "code-review"}));

  // A path lookup compares the full rel_path, so "demo" finds the flat entity here although the
  // slug lookup gave the other one. Its empty tags also show that the tags of the second entity do
  // not leak over.
  auto by_path = lm::load_library_skill_by_rel_path(conn_, "demo");
  ASSERT_TRUE(by_path && *by_path);
  EXPECT_EQ((*by_path)->id, "flat");
  EXPECT_TRUE((*by_path)->tags.empty());

  auto by_cloud = lm::load_library_skill_by_cloud(conn_, "u1", "cloud-1");
  ASSERT_TRUE(by_cloud && *by_cloud);
  EXPECT_EQ((*by_cloud)->id, "flat");
  // The cloud id counts only together with its owner. For u2 the read succeeds and holds no
  // entity, which is different from an error.
  auto other_owner = lm::load_library_skill_by_cloud(conn_, "u2", "cloud-1");
  ASSERT_TRUE(other_owner);
  EXPECT_FALSE(*other_owner);

  auto missing = lm::load_library_skill(conn_, "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// The id w1 is a prefix of w10, so a search that compared paths with ".spaces/w1" and no closing
// slash would wrongly match ".spaces/w10/demo".
TEST_F(LibraryStoreTest, CollisionOnlyMatchesInsideTheWorkspaceSpace) {
  insert(make_entity("flat", "demo", hash_of('a')));
  insert(make_entity("w10", ".spaces/w10/demo", hash_of('a')));
  struct Case {
    std::string hash, slug, workspace;
    std::optional<std::string> expected;
  };
  // Either the hash or the slug is enough for a match. The second case matches by hash, as no slug
  // is "other"; the third matches by slug, as no entity has hash f.
  std::vector<Case> cases = {
      {hash_of('a'), "other", "w1", std::nullopt},  // flat entity and .spaces/w10 never match w1
      {hash_of('a'), "other", "w10", "w10"},
      {hash_of('f'), "demo", "w10", "w10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug + " in " + c.workspace);
    auto found = lm::find_library_collision(conn_, c.hash, c.slug, c.workspace);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(*found ? std::optional<std::string>((*found)->id) : std::nullopt, c.expected);
  }

  // This entity has hash e and the search below asks for hash a, so the slug alone must find it.
  // The entities that do have hash a lie outside w1.
  auto same_slug = make_entity("w1", ".spaces/w1/demo", hash_of('e'));
  same_slug.tags = {"education"};
  insert(same_slug);
  auto found = lm::find_library_collision(conn_, hash_of('a'), "demo", "w1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, "w1");
  EXPECT_EQ((*found)->tags, std::vector<std::string>{"education"});
}

// Insert normalises the icon columns before writing: a tone of 0 is replaced by one computed from
// the identity, and icon text is trimmed. The raw columns are queried because a load would hide
// what was stored.
TEST_F(LibraryStoreTest, InsertDerivesToneAndIconColumns) {
  auto record = make_entity("e1", "one", hash_of('9'));
  record.icon_tone = 0;
  // A blank icon is stored as NULL and takes its source with it, even though Custom was given.
  record.icon = "   ";
  record.icon_source = SkillIconSource::Custom;
  insert(record);
  auto twin = make_entity("e2", "two", hash_of('9'));
  twin.icon_tone = 0;
  twin.icon = "  icons/a.png ";
  twin.icon_source = SkillIconSource::Author;
  insert(twin);
  auto high = make_entity("e3", "three", hash_of('1'));
  // Insert does not limit a tone that is already set. The column keeps 200, and the fallback to 1
  // happens when the row is read.
  high.icon_tone = 200;
  insert(high);

  // e1 and e2 share a hash but have different paths, and both must get this tone, so the hash
  // decides it here and the name makes no difference.
  const int expected_tone = records::skill_icon_tone_from_identity(hash_of('9'), "one");
  EXPECT_EQ(query_int("SELECT icon_tone FROM library_skills WHERE id = 'e1'"), expected_tone);
  EXPECT_EQ(query_int("SELECT icon_tone FROM library_skills WHERE id = 'e2'"), expected_tone);
  EXPECT_EQ(query_text("SELECT icon FROM library_skills WHERE id = 'e1'"), std::nullopt);
  EXPECT_EQ(query_text("SELECT icon_source FROM library_skills WHERE id = 'e1'"), std::nullopt);
  EXPECT_EQ(query_text("SELECT icon FROM library_skills WHERE id = 'e2'"), "icons/a.png");
  EXPECT_EQ(query_text("SELECT icon_source FROM library_skills WHERE id = 'e2'"), "author");
  EXPECT_EQ(query_int("SELECT icon_tone FROM library_skills WHERE id = 'e3'"), 200);
  EXPECT_EQ(load("e3").icon_tone, 1);

  // The id and hash are new, but the path "one" belongs to e1. The constraint failure comes back
  // as an error value.
  auto taken = lm::insert_library_skill(conn_, make_entity("e4", "one", hash_of('2')));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().display(),
            "sqlite error: UNIQUE constraint failed: library_skills.rel_path");
}

// Rows go in as late, early, middle, and sorting by id would give early, late, middle, so the
// expected order can come only from created_at. The timestamps use three formats but already
// differ in the month, before the formats diverge.
TEST_F(LibraryStoreTest, LoadAllKeepsCreationOrderAndGivesEachItsTags) {
  auto late = make_entity("late", "late", hash_of('1'));
  late.created_at = "2025-05-01T00:00:00+00:00";
  late.tags = {"development", "bug-fix"};
  insert(late);
  auto early = make_entity("early", "early", hash_of('2'));
  early.created_at = "2025-01-01 00:00:00";
  insert(early);
  auto middle = make_entity("middle", "middle", hash_of('3'));
  middle.created_at = "2025-03-01T00:00:00Z";
  middle.tags = {"education"};
  insert(middle);

  auto all = lm::load_all_library_skills(conn_);
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "early");
  EXPECT_TRUE((*all)[0].tags.empty());
  EXPECT_EQ((*all)[1].id, "middle");
  EXPECT_EQ((*all)[1].tags, std::vector<std::string>{"education"});
  EXPECT_EQ((*all)[2].id, "late");
  EXPECT_EQ((*all)[2].tags, (std::vector<std::string>{"development", "bug-fix"}));
}

// The listing read returns records with an empty manifest and, beside them, the icon each manifest
// declares. It is compared row by row with the full read, so the two must agree on order and on
// the other fields.
TEST_F(LibraryStoreTest, TheListingLoadsNoManifestButTheIconItDeclares) {
  struct Case {
    const char* manifest_json;
    std::optional<std::string> icon;
  };
  // Only a non-empty string at the top level counts as declared. JSON escapes are decoded, so the
  // quotes around hi come back bare. A nested key, null, a number, an empty string or text that is
  // not JSON gives no icon, and does not fail the listing.
  const Case cases[] = {
      {R"({"files":[],"declaredIcon":"🚀"})", "🚀"},
      {R"({"declaredIcon":"say \"hi\""})", "say \"hi\""},
      {R"({"files":[{"declaredIcon":"nested"}]})", std::nullopt},
      {R"({"declaredIcon":null})", std::nullopt},
      {R"({"declaredIcon":7})", std::nullopt},
      {R"({"declaredIcon":""})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto record = make_entity("e" + std::to_string(i), "e" + std::to_string(i), hash_of('1'));
    // The case number becomes the last digit of the seconds, which makes row i of both results
    // belong to cases[i]. That works for up to ten cases.
    record.created_at = "2025-01-01 00:00:0" + std::to_string(i);
    record.manifest_json = cases[i].manifest_json;
    record.tags = {"education"};
    insert(record);
  }
  auto listed = lm::load_library_skills_for_listing(conn_);
  ASSERT_TRUE(listed) << listed.error().display();
  auto all = lm::load_all_library_skills(conn_);
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(listed->records.size(), std::size(cases));
  // The two vectors run in parallel: declared_icons[i] belongs to records[i], so they must have
  // equal length.
  ASSERT_EQ(listed->declared_icons.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].manifest_json);
    EXPECT_EQ(listed->declared_icons[i], cases[i].icon);
    EXPECT_TRUE(listed->records[i].manifest_json.empty());
    // The full record is copied and its manifest cleared, so that the manifest is the one
    // difference the comparison lets pass.
    LibrarySkillRecord whole = (*all)[i];
    whole.manifest_json.clear();
    EXPECT_EQ(listed->records[i], whole);
  }
}

TEST_F(LibraryStoreTest, ForkCopiesContentButResetsPresentation) {
  // The source gets a cover, overrides, an icon and a tag, so that anything wrongly carried over
  // to the fork would show.
  auto source = make_entity("src", "demo", hash_of('a'));
  source.cover_blob_ref = "blob:" + hash_of('c');
  source.display_style = SkillDisplayStyle::Cover;
  source.display_name = "Shown";
  source.display_description = "Shown text";
  source.display_version = "9.9.9";
  source.icon = "https://example.com/a.png";
  source.icon_source = SkillIconSource::Custom;
  source.tags = {"development"};
  insert(source);

  // Icon, icon source, tone and time come from the arguments, not from the source row. The single
  // time given fills both created_at and updated_at.
  auto forked = lm::insert_forked_library_skill(conn_, "fork", "src", ".spaces/w1/demo",
                                                std::string(" local:x "), SkillIconSource::Custom,
                                                5, "2026-01-01T00:00:00+00:00");
  ASSERT_TRUE(forked) << forked.error().display();
  auto copy = load("fork");
  EXPECT_EQ(copy.slug, "demo");
  EXPECT_EQ(copy.rel_path, ".spaces/w1/demo");
  // The fork shows the underlying title and version, not "Shown" and "9.9.9". The source's
  // overrides were neither copied nor merged into the plain columns.
  EXPECT_EQ(copy.title, "demo title");
  EXPECT_EQ(copy.version, "1.0.0");
  EXPECT_EQ(copy.content_hash, source.content_hash);
  EXPECT_EQ(copy.manifest_json, source.manifest_json);
  EXPECT_EQ(copy.cover_blob_ref, std::nullopt);
  EXPECT_EQ(copy.display_style, SkillDisplayStyle::Icon);
  EXPECT_EQ(copy.display_name, std::nullopt);
  EXPECT_EQ(copy.display_description, std::nullopt);
  EXPECT_EQ(copy.display_version, std::nullopt);
  EXPECT_TRUE(copy.tags.empty());
  EXPECT_EQ(copy.icon, "local:x");
  EXPECT_EQ(copy.icon_source, SkillIconSource::Custom);
  EXPECT_EQ(copy.icon_tone, 5);
  EXPECT_EQ(copy.created_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(copy.updated_at, "2026-01-01T00:00:00+00:00");

  // A blank icon drops its source here too, as it does on a plain insert.
  auto blank_icon =
      lm::insert_forked_library_skill(conn_, "fork2", "src", ".spaces/w2/demo", std::string("  "),
                                      SkillIconSource::Custom, 3, "2026-01-01T00:00:00+00:00");
  ASSERT_TRUE(blank_icon);
  EXPECT_EQ(load("fork2").icon_source, std::nullopt);

  // A missing source entity is an error, not a silent no-op. The count of 3 is src, fork and
  // fork2, so nothing was written for fork3.
  auto orphan =
      lm::insert_forked_library_skill(conn_, "fork3", "missing", ".spaces/w3/demo", std::nullopt,
                                      std::nullopt, 3, "2026-01-01T00:00:00+00:00");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().display(), "sqlite error: Query returned no rows");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM library_skills"), 3);
}

TEST_F(LibraryStoreTest, IconWritesRespectTheCustomIcon) {
  // An empty optional stands for SQL NULL in the stored and expected columns, and for no declared
  // icon in declared.
  struct Case {
    std::optional<std::string> stored_source;  // before the sync
    std::optional<std::string> declared;
    std::optional<std::string> icon, source;  // after the sync
  };
  // The sync leaves a custom icon alone. With any other stored source here, including NULL, the
  // declared icon is trimmed and stored as author. A blank or absent declaration clears both
  // columns.
  const std::vector<Case> cases = {
      {"custom", "new.png", "old.png", "custom"},
      {"author", " new.png ", "new.png", "author"},
      {std::nullopt, "new.png", "new.png", "author"},
      {"author", "  ", std::nullopt, std::nullopt},
      {"author", std::nullopt, std::nullopt, std::nullopt},
  };
  insert(make_entity("e1", "demo", hash_of('a')));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored_source.value_or("NULL") + " <- " + c.declared.value_or("none"));
    // Each case first restores old.png and its own source, so no case depends on the result of the
    // one before.
    exec("UPDATE library_skills SET icon = 'old.png', icon_source = " +
         (c.stored_source ? "'" + *c.stored_source + "'" : std::string("NULL")));
    ASSERT_TRUE(lm::sync_library_skill_declared_icon(conn_, "e1", c.declared));
    EXPECT_EQ(query_text("SELECT icon FROM library_skills"), c.icon);
    EXPECT_EQ(query_text("SELECT icon_source FROM library_skills"), c.source);
  }

  // set_library_skill_icon overwrites a custom icon.
  ASSERT_TRUE(
      lm::set_library_skill_icon(conn_, "e1", std::string(" blob:x "), SkillIconSource::Custom));
  // An icon may be stored without a source. The sync would treat such an icon as replaceable, as
  // its NULL case shows.
  ASSERT_TRUE(lm::set_library_skill_icon(conn_, "e1", std::string("a.png"), std::nullopt));
  EXPECT_EQ(query_text("SELECT icon FROM library_skills"), "a.png");
  EXPECT_EQ(query_text("SELECT icon_source FROM library_skills"), std::nullopt);
  // Without an icon there is no source, so the Author passed here is dropped.
  ASSERT_TRUE(lm::set_library_skill_icon(conn_, "e1", std::string(""), SkillIconSource::Author));
  EXPECT_EQ(query_text("SELECT icon FROM library_skills"), std::nullopt);
  EXPECT_EQ(query_text("SELECT icon_source FROM library_skills"), std::nullopt);
}

TEST_F(LibraryStoreTest, SimpleUpdatesChangeOneColumnAndToleranceForUnknownIds) {
  insert(make_entity("e1", "demo", hash_of('a')));
  insert(make_entity("e2", "other", hash_of('b')));
  ASSERT_TRUE(lm::set_library_skill_rel_path(conn_, "e1", ".spaces/w1/demo"));
  ASSERT_TRUE(lm::set_library_skill_icon_tone(conn_, "e1", 11));
  ASSERT_TRUE(lm::set_library_skill_display_style(conn_, "e1", SkillDisplayStyle::Cover));
  auto loaded = load("e1");
  EXPECT_EQ(loaded.rel_path, ".spaces/w1/demo");
  EXPECT_EQ(loaded.icon_tone, 11);
  EXPECT_EQ(loaded.display_style, SkillDisplayStyle::Cover);
  // A setter also has to move updated_at. The check has force only as long as this literal is the
  // value make_entity gives.
  EXPECT_NE(loaded.updated_at, "2025-03-01T08:15:00+00:00");

  // An update that matches no row counts as success, so callers cannot use the result to learn
  // whether the entity exists.
  EXPECT_TRUE(lm::set_library_skill_rel_path(conn_, "nope", "x"));
  auto clash = lm::set_library_skill_rel_path(conn_, "e2", ".spaces/w1/demo");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().display(),
            "sqlite error: UNIQUE constraint failed: library_skills.rel_path");
}

// Deleting touches several tables, so it needs a transaction. SQLite does not nest BEGIN, which
// means the delete has to notice whether the caller already has one open.
TEST_F(LibraryStoreTest, DeleteJoinsTheCallersTransactionOrOpensItsOwn) {
  auto record = make_entity("e1", "demo", hash_of('a'));
  record.tags = {"development"};
  insert(record);
  attribute("e1", "u1", "c1", "w1");
  attribute("e1", "u2", "c1", "w1");
  // This gives the fourth table checked below a row of its own, so that a count of 0 after the
  // delete means something.
  exec(
      "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, agent_instance_id, "
      "tool_type, "
      "mode, deployed_hash) VALUES ('d1', 'e1', '/agents/demo', 'agent_global', 'a:default', 'a', "
      "'symlink', 'h')");

  // Inside the caller's transaction the delete must neither begin nor commit. If it committed, the
  // rollback could not bring back the entity and its two attributions.
  exec("BEGIN");
  ASSERT_TRUE(lm::delete_library_skill(conn_, "e1"));
  exec("ROLLBACK");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM library_skills"), 1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM library_skill_attributions"), 2);

  ASSERT_TRUE(lm::delete_library_skill(conn_, "e1"));
  // Autocommit is on again only when no transaction is left open on the connection.
  EXPECT_TRUE(conn_.is_autocommit());
  for (const char* table : {"library_skills", "library_skill_attributions", "library_skill_tags",
                            "skill_deployments"}) {
    EXPECT_EQ(query_int(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // Deleting an id that is already gone succeeds, so the call can be repeated.
  EXPECT_TRUE(lm::delete_library_skill(conn_, "e1"));
}

TEST_F(LibraryStoreTest, DeleteInItsOwnTransactionIsAllOrNothing) {
  insert(make_entity("e1", "demo", hash_of('a')));
  attribute("e1", "u1", "c1", "w1");
  // A trigger makes the second statement fail after the first succeeded.
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE DELETE ON library_skills BEGIN SELECT RAISE(ABORT, "
      "'kept'); END");
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction open. The delete
  // must roll back by itself, which the next checks confirm: autocommit is back and the
  // attribution removed earlier is there again.
  auto failed = lm::delete_library_skill(conn_, "e1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "sqlite error: kept");
  EXPECT_TRUE(conn_.is_autocommit());
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM library_skill_attributions"), 1);
}

TEST_F(LibraryStoreTest, AttributionReads) {
  insert(make_entity("e1", "one", hash_of('a')));
  insert(make_entity("e2", "two", hash_of('b')));
  // The rows are chosen to separate the sort keys: u2 is oldest though inserted second, u1 and u3
  // share a created_at, and e1 has two attributions in w2 and one in w1.
  attribute("e1", "u1", "c1", "w2", "2025-02-01 00:00:00");
  attribute("e1", "u2", "c9", "w2", "2025-01-01 00:00:00");
  attribute("e1", "u3", "c1", "w1", "2025-02-01 00:00:00");
  attribute("e2", "u1", "c2", "w3");
  exec("UPDATE library_skill_attributions SET listing_hash = 'lh' WHERE owner_user_id = 'u3'");

  auto one = lm::load_library_skill_attribution(conn_, "e1", "u3");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->cloud_skill_id, "c1");
  EXPECT_EQ((*one)->workspace_type, CloudWorkspaceType::Team);
  EXPECT_EQ((*one)->base_version, "v1");
  EXPECT_EQ((*one)->latest_cloud_hash, "h");
  EXPECT_EQ((*one)->listing_hash, "lh");
  EXPECT_EQ((*one)->created_at, "2025-02-01 00:00:00");

  auto listed = lm::list_library_attributions_for_skill(conn_, "e1");
  ASSERT_TRUE(listed);
  std::vector<std::string> owners;
  for (const auto& a : *listed) owners.push_back(a.owner_user_id);
  // Oldest comes first, so u2 leads. The tie goes to u3 in w1 ahead of u1 in w2, which is neither
  // owner order nor insertion order.
  EXPECT_EQ(owners, (std::vector<std::string>{"u2", "u3", "u1"}));

  // The result is keyed by entity id, and holds u1's rows for e1 and e2 without those of u2 and
  // u3.
  auto for_owner = lm::load_library_attributions_for_owner(conn_, "u1");
  ASSERT_TRUE(for_owner);
  ASSERT_EQ(for_owner->size(), 2u);
  EXPECT_EQ(for_owner->at("e1").cloud_skill_id, "c1");
  EXPECT_EQ(for_owner->at("e2").listing_hash, std::nullopt);

  auto workspaces = lm::load_library_attribution_workspaces(conn_);
  ASSERT_TRUE(workspaces);
  ASSERT_EQ(workspaces->size(), 2u);
  // The three attributions of e1 name w2, w2 and w1. They come back as w1, w2, without the
  // duplicate and in sorted order.
  EXPECT_EQ(workspaces->at("e1"), (std::vector<std::string>{"w1", "w2"}));
  EXPECT_EQ(workspaces->at("e2"), std::vector<std::string>{"w3"});
}

}  // namespace
}  // namespace tarnix::testing
