/*
 * Checks the rules that turn stored library records into what a page shows, and the rules that
 * name a skill and hash its listing. An attribution is first narrowed to the visible workspaces,
 * and the action state, listing state and source are then derived from what is left. The resulting
 * view is compared both as a JSON value and as directly written text. Slug tests go from cleaning
 * a name to finding a free one, and the last tests cover media references and the listing hash
 * that uses them.
 */
#include "library/store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix::library::store {
namespace {

using records::CloudWorkspaceType;
using records::DeploymentStatus;
using records::LibrarySkillAttribution;
using records::LibrarySkillRecord;

// 64 characters, all hex digits, used as the part after "local:" or "blob:" in the media reference
// tests.
const std::string kHash(64, 'a');

// Base and latest cloud hash start out equal, so the cloud has nothing new until a test changes
// one. The listing hash stays unset, a case that ViewStates relies on.
LibrarySkillAttribution attribution_in(std::string workspace) {
  LibrarySkillAttribution a;
  a.library_skill_id = "l1";
  a.owner_user_id = "u1";
  a.cloud_skill_id = "c1";
  a.workspace_id = std::move(workspace);
  a.workspace_type = CloudWorkspaceType::Team;
  a.base_hash = "B";
  a.latest_cloud_hash = "B";
  return a;
}

TEST(DeriveCopyDeploymentStatus, Table) {
  struct Case {
    std::string deployed;
    std::optional<std::string> current;
    std::string library;
    DeploymentStatus::Value want;
  };
  // The current hash is compared with both others. Matching the library gives Ok even when the
  // deployed hash is older, as in x, y, y. Matching only the deployed hash gives Behind. If
  // neither matches, the library decides: still x means LocallyModified, a third value z means
  // Diverged. A missing target wins over all of these.
  const std::vector<Case> cases{
      {"x", "x", "x", DeploymentStatus::Ok},
      {"x", "x", "y", DeploymentStatus::Behind},
      {"x", "y", "y", DeploymentStatus::Ok},
      {"x", "y", "x", DeploymentStatus::LocallyModified},
      {"x", "y", "z", DeploymentStatus::Diverged},
      {"x", std::nullopt, "x", DeploymentStatus::TargetMissing},
      {"x", std::nullopt, "y", DeploymentStatus::TargetMissing},
      // Byte for byte: case matters.
      {"x", "X", "x", DeploymentStatus::LocallyModified},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_copy_deployment_status(c.deployed, c.current, c.library), c.want)
        << c.deployed << " / " << c.current.value_or("<none>") << " / " << c.library;
  }
}

TEST(ProjectLibraryAttribution, KeepsOnlyVisibleWorkspaces) {
  const auto a = attribution_in("w1");
  // No set at all means no filter, so the attribution passes unchanged. An empty set is a filter
  // that lets nothing through, as the last check shows.
  EXPECT_EQ(project_library_attribution(a, std::nullopt), a);
  EXPECT_EQ(project_library_attribution(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(project_library_attribution(std::nullopt, std::set<std::string>{"w1"}), std::nullopt);
  EXPECT_EQ(project_library_attribution(a, std::set<std::string>{"w0", "w1"}), a);
  EXPECT_EQ(project_library_attribution(a, std::set<std::string>{"w2"}), std::nullopt);
  EXPECT_EQ(project_library_attribution(a, std::set<std::string>{}), std::nullopt);
}

TEST(ViewStates, ActionStateTable) {
  LibrarySkillRecord r;
  struct Case {
    std::string local, base, latest;
    records::LibraryActionState::Value want;
  };
  // Local and latest are each compared with the base, not with each other: one difference gives
  // CanUpload or CanUpdate, two give Conflict. That is why H, B, H is a conflict although the
  // local content already equals the latest.
  const std::vector<Case> cases{
      {"B", "B", "B", records::LibraryActionState::Idle},
      {"L", "B", "B", records::LibraryActionState::CanUpload},
      {"B", "B", "H", records::LibraryActionState::CanUpdate},
      {"L", "B", "H", records::LibraryActionState::Conflict},
      {"H", "B", "H", records::LibraryActionState::Conflict},
  };
  for (const auto& c : cases) {
    r.content_hash = c.local;
    auto a = attribution_in("w");
    a.base_hash = c.base;
    a.latest_cloud_hash = c.latest;
    EXPECT_EQ(derive_action_state(r, a), c.want) << c.local << c.base << c.latest;
  }
  // Without an attribution there is no base to compare with, so the answer is CanUpload whatever
  // hash the record still holds from the last case.
  EXPECT_EQ(derive_action_state(r, std::nullopt), records::LibraryActionState::CanUpload);
}

TEST(ViewStates, ListingAndSource) {
  LibrarySkillRecord r;
  r.display_name = "n";
  auto a = attribution_in("w");
  EXPECT_EQ(derive_listing_sync_state(r, std::nullopt), records::ListingSyncState::NotUploaded);
  // An attribution without a listing hash counts as Synced, since there is nothing to differ from.
  // Once a hash is stored, a changed display name is enough to make the listing Stale.
  EXPECT_EQ(derive_listing_sync_state(r, a), records::ListingSyncState::Synced);
  a.listing_hash = compute_listing_hash(r);
  EXPECT_EQ(derive_listing_sync_state(r, a), records::ListingSyncState::Synced);
  r.display_name = "changed";
  EXPECT_EQ(derive_listing_sync_state(r, a), records::ListingSyncState::Stale);

  EXPECT_EQ(derive_skill_source(std::nullopt), records::LibrarySkillSource::Local);
  a.workspace_type = CloudWorkspaceType::Personal;
  EXPECT_EQ(derive_skill_source(a), records::LibrarySkillSource::Personal);
  a.workspace_type = CloudWorkspaceType::Team;
  EXPECT_EQ(derive_skill_source(a), records::LibrarySkillSource::Team);
  // Creator workspaces have no source of their own and are reported as Team.
  a.workspace_type = CloudWorkspaceType::Creator;
  EXPECT_EQ(derive_skill_source(a), records::LibrarySkillSource::Team);
}

TEST(LibrarySkillViewJson, HiddenAttributionCountsAsNone) {
  LibrarySkillView view;
  view.record.id = "l1";
  view.record.slug = "s";
  view.record.rel_path = ".spaces/w-hidden/s";
  view.record.icon_tone = 3;
  view.record.content_hash = "L";
  view.record.created_at = "2025-03-01 08:15:00";
  const auto stored = attribution_in("w-hidden");
  // The projection has to come before the three derivations below, which see only its result. As
  // "w-hidden" is not in the visible set, they give can_upload, not_uploaded and local, as if the
  // skill had never been uploaded. The list of workspace ids is set separately and still names the
  // hidden one.
  view.attribution = project_library_attribution(stored, std::set<std::string>{"w-visible"});
  view.attribution_workspace_ids = {"w-hidden"};
  view.action_state = derive_action_state(view.record, view.attribution);
  view.listing_sync_state = derive_listing_sync_state(view.record, view.attribution);
  view.source = derive_skill_source(view.attribution);
  view.library_path = "/lib/.spaces/w-hidden/s";
  view.modified_at_ms = 1740816900000ull;
  // A declared icon of blanks only is written as null.
  view.declared_icon = "  ";
  records::DeploymentRecord d;
  d.id = "d1";
  view.deployments = {d};

  const json::Json json = view;
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // The 28 keys are 16 of the record followed by the 12 listed below. Checking positions works
  // because json::Json keeps keys in the order they were written, so a key added or moved in the
  // writer has to be matched here.
  ASSERT_EQ(keys.size(), 28u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
            (std::vector<std::string>{"id", "slug", "relPath"}));
  EXPECT_EQ(
      std::vector<std::string>(keys.begin() + 16, keys.end()),
      (std::vector<std::string>{"createdAt", "updatedAt", "attribution", "attributionWorkspaceIds",
                                "actionState", "listingSyncState", "source", "libraryPath",
                                "createdAtMs", "modifiedAtMs", "deployments", "declaredIcon"}));
  EXPECT_TRUE(json["attribution"].is_null());
  EXPECT_EQ(json["attributionWorkspaceIds"], (json::Json{"w-hidden"}));
  EXPECT_EQ(json["actionState"], "can_upload");
  EXPECT_EQ(json["listingSyncState"], "not_uploaded");
  EXPECT_EQ(json["source"], "local");
  // The stored form with a space is written as ISO 8601 with "T" and "Z". The millisecond field is
  // not derived from it: created_at_ms was left unset, so createdAtMs stays null.
  EXPECT_EQ(json["createdAt"], "2025-03-01T08:15:00Z");
  EXPECT_TRUE(json["createdAtMs"].is_null());
  EXPECT_EQ(json["modifiedAtMs"], 1740816900000ull);
  EXPECT_TRUE(json["declaredIcon"].is_null());
  ASSERT_EQ(json["deployments"].size(), 1u);
  EXPECT_EQ(json["deployments"][0]["id"], "d1");

  // The same stored attribution appears once its workspace is visible. The derived states are not
  // computed again, so this second half checks only fields that do not depend on them.
  view.attribution = project_library_attribution(stored, std::set<std::string>{"w-hidden"});
  view.declared_icon = "icon.png";
  view.deployments.clear();
  const json::Json shown = view;
  EXPECT_EQ(shown["attribution"]["workspaceId"], "w-hidden");
  EXPECT_EQ(shown["deployments"], json::Json::array());
  EXPECT_EQ(shown["declaredIcon"], "icon.png");
}

TEST(LibrarySkillViewJson, TheWrittenTextIsTheDumpOfTheValue) {
  // Every kind of text a field may hold: escapes, control characters,
  // non-ASCII, and bytes that are no UTF-8 (replaced as the dump does).
  const std::vector<std::string> texts = {
      "",         "plain",         "quote \" backslash \\ slash /", "\b\f\n\r\t\x01\x1f\x7f",
      "技能 ✓ 🚀", "bad \xff byte", "cut \xe6\x8a sequence",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The bare view leaves the optional fields unset and the full one fills them, so both the null
    // and the written form of a field are compared.
    LibrarySkillView bare;
    bare.record.title = text;
    bare.library_path = text;
    LibrarySkillView full = bare;
    LibrarySkillRecord& r = full.record;
    r.id = text;
    r.slug = "s";
    r.description = text;
    r.version = "1.0";
    r.icon = text;
    r.icon_source = records::SkillIconSource::Custom;
    r.icon_tone = 12;
    r.cover_blob_ref = text;
    // The text goes in unescaped, so the one with a quote makes this manifest invalid JSON.
    // Writing the view must work all the same.
    r.manifest_json = "{\"files\":[],\"note\":\"" + text + "\"}";
    r.display_name = text;
    r.display_description = text;
    r.display_version = "2";
    r.tags = {text, "b"};
    r.created_at = "2025-03-01 08:15:00";
    r.updated_at = "2025-03-01T08:15:00Z";
    full.attribution = attribution_in(text);
    full.attribution->listing_hash = text;
    full.attribution_workspace_ids = {text, "w2"};
    full.created_at_ms = 1;
    // The largest unsigned 64-bit value, which would come out negative if the writer passed it
    // through a signed type.
    full.modified_at_ms = 18446744073709551615ull;
    full.declared_icon = text;
    records::DeploymentRecord d;
    d.id = text;
    d.target_path = text;
    d.agent_instance_id = text;
    d.tool_type = "t";
    d.project_id = text;
    d.project_root = text;
    d.fallback_reason = text;
    d.last_error = text;
    d.last_checked_at = text;
    full.deployments = {d, records::DeploymentRecord{}};
    for (const LibrarySkillView* view : {&bare, &full}) {
      // The opening bracket is there before the call, so the comparison also shows that
      // append_json_text adds to the string and does not replace it.
      std::string written = "[";
      append_json_text(written, *view);
      written += ']';
      // With the default error handler, dump throws on bytes that are not UTF-8. The replace
      // handler writes U+FFFD instead, and the direct writer has to do the same.
      const std::string dumped = json::Json::array({json::Json(*view)})
                                     .dump(-1, ' ', false, json::Json::error_handler_t::replace);
      EXPECT_EQ(written, dumped);
    }
  }
}

TEST(SanitizeSlug, Table) {
  // Characters that are not allowed become "-", runs of them shrink to one, and dots and dashes
  // are trimmed from both ends. So "x/../../.." ends as "x", and a name with nothing left becomes
  // "skill". Windows device names get a "_" in either case, while "COM10" and "con-x" are not such
  // names. With an extension the dots become dashes instead: "nul.txt" gives "nul-txt".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"My Skill!", "My-Skill"},
      {"技能助手", "技能助手"},
      {"--a--b--", "a-b"},
      {"a..b", "a..b"},
      {"...", "skill"},
      {"", "skill"},
      {"-", "skill"},
      {"CON", "CON_"},
      {"con", "con_"},
      {"nul.txt", "nul-txt"},
      {"LPT1.tar.gz", "LPT1-tar-gz"},
      {"con-x", "con-x"},
      {"COM10", "COM10"},
      {"com0", "com0_"},
      {"Aux..md", "Aux-md"},
      {".hidden.", "hidden"},
      {"-.a b.-", "a-b"},
      {"a_b.C-9", "a_b.C-9"},
      {"x/../../..", "x"},
      {"日本語 skill", "日本語-skill"},
      {"über cool", "über-cool"},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(sanitize_slug(base), want) << base;
}

// Names in other scripts keep their letters, marks and digits; whatever
// could break a single path segment, or show nothing, becomes "-".
TEST(SanitizeSlug, KeepsLettersOfOtherScriptsAsOneSafeSegment) {
  const std::string nfd_e = "e\xCC\x81";  // "e" + COMBINING ACUTE ACCENT, kept as written
  // Some literals are split because a hex escape takes every hex digit that follows: "\x8Bb" would
  // be read as one escape. The text with a zero byte is given its length for a similar reason, as
  // it would otherwise end after "a".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"数据清洗助手", "数据清洗助手"},
      {"数据/清洗", "数据-清洗"},
      {"你好，世界。", "你好-世界"},
      {".技能", "技能"},
      {"Привет мир", "Привет-мир"},
      {"हिन्दी", "हिन्दी"},
      {"café " + nfd_e, "café-" + nfd_e},
      {"٣ أدوات", "٣-أدوات"},
      {"🚀 rocket ✨", "rocket"},
      {"🚀", "skill"},
      {std::string("a\0b", 3), "a-b"},
      {"a\xE2\x80\x8B"
       "b",
       "a-b"},  // ZERO WIDTH SPACE
      {"a\xE2\x80\xAE"
       "b",
       "a-b"},  // RIGHT-TO-LEFT OVERRIDE
      {"\xE3\x85\xA4"
       "x",
       "x"},  // HANGUL FILLER
      {"a\xEF\xB8\x8F"
       "b",
       "a-b"},  // VARIATION SELECTOR-16
      {"\xFF\xFE"
       "ab\xC3",
       "ab"},  // invalid bytes
      {"x\xEE\x80\x80"
       "y",
       "x-y"},  // private use
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(sanitize_slug(base), want) << base;
}

// The limit is 200 bytes after cleaning, not 200 characters. In the case with 199 letters and "
// b", the cleaned text has 201 bytes, the cut leaves a final "-", and trimming brings it to 199.
TEST(SanitizeSlug, IsBoundedInBytesAtACodePointBoundary) {
  EXPECT_EQ(sanitize_slug(std::string(300, 'a')), std::string(200, 'a'));
  EXPECT_EQ(sanitize_slug(std::string(200, 'a')), std::string(200, 'a'));
  std::string han;
  for (int i = 0; i < 100; ++i) han += "技";  // 3 bytes each
  std::string cut;
  // 66 characters take 198 bytes. A 67th would need 201, so the cut falls before it and two bytes
  // stay unused.
  for (int i = 0; i < 66; ++i) cut += "技";
  EXPECT_EQ(sanitize_slug(han), cut);
  // A cut that leaves a trailing "-" trims it.
  EXPECT_EQ(sanitize_slug(std::string(199, 'a') + " b"), std::string(199, 'a'));
  EXPECT_LE(sanitize_slug(han).size(), kMaxSlugBytes);
}

TEST(NextUniqueSlug, NumbersANameInAnotherScript) {
  EXPECT_EQ(next_unique_slug("技能助手", [](std::string_view c) { return c == "技能助手"; }),
            "技能助手-2");
}

TEST(NextUniqueSlug, CandidatesInOrderThenUuid) {
  std::vector<std::string> asked;
  // Answers "taken" until the question numbered free_from. It counts by the size of asked, so
  // asked must be cleared before each new run.
  auto taken_below = [&](int free_from) {
    return [&asked, free_from](std::string_view candidate) {
      asked.emplace_back(candidate);
      return static_cast<int>(asked.size()) < free_from;
    };
  };
  // The name is cleaned before the first question, so the callback sees "My-Skill" and not the raw
  // text.
  EXPECT_EQ(next_unique_slug("My Skill", taken_below(1)), "My-Skill");
  EXPECT_EQ(asked, std::vector<std::string>{"My-Skill"});

  asked.clear();
  EXPECT_EQ(next_unique_slug("my-skill", taken_below(3)), "my-skill-3");
  EXPECT_EQ(asked, (std::vector<std::string>{"my-skill", "my-skill-2", "my-skill-3"}));

  asked.clear();
  const std::string last = next_unique_slug("my-skill", [&](std::string_view c) {
    asked.emplace_back(c);
    return true;
  });
  // The plain name and the suffixes 2 to 999 make 999 questions. The name with 32 random hex
  // digits that follows is returned without asking.
  EXPECT_EQ(asked.size(), 999u);
  EXPECT_EQ(asked.back(), "my-skill-999");
  ASSERT_EQ(last.size(), std::string("my-skill-").size() + 32);
  EXPECT_EQ(last.rfind("my-skill-", 0), 0u);
  EXPECT_EQ(last.find_first_not_of("0123456789abcdef", 9), std::string::npos) << last;
}

TEST(CanonicalMediaReference, Table) {
  // Both accepted prefixes lead to the "blob:" form and blanks around the reference are dropped.
  // The prefix is case-sensitive, and other references, web addresses and relative paths included,
  // give an empty text.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"local:" + kHash, "blob:" + kHash},
      {"  blob:" + kHash + " ", "blob:" + kHash},
      {"https://x/y.png", ""},
      {"assets/icon.png", ""},
      {"Local:" + kHash, ""},
      {"", ""},
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(canonical_media_reference(ref), want) << ref;
}

// Fixed hashes matter because stored ones are compared with fresh ones: a change in the order,
// separators or trimming of the hashed fields would turn unchanged listings Stale.
TEST(ComputeListingHash, KnownVectorsAndWhatCounts) {
  LibrarySkillRecord r;
  // Five empty texts and "icon", each followed by a zero byte.
  const std::string empty_hash = "314f9f74b21c7c0dd66b518fcbd7487d595a9e2e2b7e6bfaeb737a062232155e";
  EXPECT_EQ(compute_listing_hash(r), empty_hash);

  // Fields outside the listing do not count.
  r.title = "t";
  r.description = "d";
  r.version = "1.0.0";
  r.content_hash = kHash;
  EXPECT_EQ(compute_listing_hash(r), empty_hash);

  // An icon from the author does not count, even with a valid blob reference. Only when the source
  // becomes Custom does the hash change.
  r.icon = "blob:" + kHash;
  r.icon_source = records::SkillIconSource::Author;
  EXPECT_EQ(compute_listing_hash(r), empty_hash);
  r.icon_source = records::SkillIconSource::Custom;
  EXPECT_EQ(compute_listing_hash(r),
            "94b3a0a564e580833e5ee4128f56dbb1a567cee9c7b9bf25d5874787979f00a2");
  // The reference is made canonical before hashing, so "local:" and "blob:" with the same digits
  // give one hash. The web address below becomes empty and hashes like no icon.
  r.icon = "local:" + kHash;
  EXPECT_EQ(compute_listing_hash(r),
            "94b3a0a564e580833e5ee4128f56dbb1a567cee9c7b9bf25d5874787979f00a2");
  r.icon = "https://example.com/icon.png";
  EXPECT_EQ(compute_listing_hash(r), empty_hash);

  LibrarySkillRecord full;
  full.display_name = "  名字 ";
  full.display_description = "desc\n";
  full.cover_blob_ref = "local:" + kHash;
  full.tags = {"development", "code-review"};
  full.display_style = records::SkillDisplayStyle::Cover;
  EXPECT_EQ(compute_listing_hash(full),
            "4c24d38a694fba09e2d835ef1a6eec4a8d26a3c425f4e5816d4831477f596281");
}

}  // namespace
}  // namespace tarnix::library::store
