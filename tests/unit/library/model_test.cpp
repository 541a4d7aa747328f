/*
 * Pins the JSON form of the library's records and the text form of their enums, down to key order
 * and error wording. The record tests fill a struct, convert it to JSON and compare the keys and
 * chosen values. The enum tests go from variant to text and back, then check what the parsers and
 * JSON readers refuse. The remaining tests cover timestamp rewriting, the trimming of icon
 * references and the tone derived from a skill's identity. The tests share small helpers but no
 * state, so they can run in any order.
 */
#include "records/model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix::records {
namespace {

// Returns the keys in the order the object holds them, so comparing the list checks order as well
// as presence.
std::vector<std::string> keys_of(const json::Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// A parse result as the variant's text or the parser's error.
template <class E>
Result<std::string> err(const Result<E>& result) {
  // Copied into a std::string so that each enum type gives the same result type, which lets one
  // table hold parsers of different enums.
  if (result) return std::string(result->as_str());
  return Err(result.error());
}

// A record with its optional fields, display style and tags left at their defaults. The two times
// differ in form on purpose: one has a space and no zone, the other is already complete with an
// offset, so one record shows both paths of the timestamp rule.
LibrarySkillRecord bare_record() {
  LibrarySkillRecord r;
  r.id = "3f2b8c1e-9a4d-4e7f-8b21-5c6d7e8f9a0b";
  r.slug = "my-skill";
  r.rel_path = "my-skill";
  r.title = "My Skill";
  r.icon_tone = 7;
  r.content_hash = std::string(64, 'a');
  r.manifest_json = R"({"files":[]})";
  r.created_at = "2025-03-01 08:15:00";
  r.updated_at = "2025-03-01T08:15:00.123+00:00";
  return r;
}

TEST(LibrarySkillRecordJson, KeysInFieldOrderWithNullForAbsent) {
  const json::Json json = bare_record();
  // Absent fields must still appear as keys, so the full list is expected even from the bare
  // record.
  EXPECT_EQ(keys_of(json), (std::vector<std::string>{
                               "id", "slug", "relPath", "title", "description", "version", "icon",
                               "iconSource", "iconTone", "coverBlobRef", "displayStyle",
                               "contentHash", "manifestJson", "displayName", "displayDescription",
                               "displayVersion", "tags", "createdAt", "updatedAt"}));
  for (const char* key : {"description", "version", "icon", "iconSource", "coverBlobRef",
                          "displayName", "displayDescription", "displayVersion"}) {
    EXPECT_TRUE(json[key].is_null()) << key;
  }
  EXPECT_EQ(json["iconTone"], 7);
  // Never set in bare_record: this is the default style.
  EXPECT_EQ(json["displayStyle"], "icon");
  // No tags gives an empty array, not null as for the absent optionals.
  EXPECT_EQ(json["tags"], json::Json::array());
  // The manifest travels as a string, not a nested object.
  ASSERT_TRUE(json["manifestJson"].is_string());
  EXPECT_EQ(json["manifestJson"], R"({"files":[]})");
  // The zoneless time gains "T" and "Z" on the way out; the one with an offset passes unchanged.
  EXPECT_EQ(json["createdAt"], "2025-03-01T08:15:00Z");
  EXPECT_EQ(json["updatedAt"], "2025-03-01T08:15:00.123+00:00");
}

TEST(LibrarySkillRecordJson, PresentOptionalsAndTags) {
  LibrarySkillRecord r = bare_record();
  r.description = "d";
  r.version = "1.0.0";
  r.icon = "blob:" + std::string(64, 'b');
  r.icon_source = SkillIconSource::Custom;
  r.cover_blob_ref = "local:" + std::string(64, 'c');
  r.display_style = SkillDisplayStyle::Cover;
  r.display_name = "名字";
  // Deliberately not in alphabetical order, so sorting on output would fail the comparison below.
  r.tags = {"development", "code-review"};
  const json::Json json = r;
  EXPECT_EQ(json["iconSource"], "custom");
  EXPECT_EQ(json["displayStyle"], "cover");
  EXPECT_EQ(json["displayName"], "名字");
  EXPECT_EQ(json["coverBlobRef"], "local:" + std::string(64, 'c'));
  EXPECT_EQ(json["tags"], (json::Json{"development", "code-review"}));
}

// Unlike the skill record, these two types send their times exactly as stored, still with the
// space and without a zone.
TEST(AttributionAndDeploymentJson, KeysInOrderTimesAsStored) {
  LibrarySkillAttribution a;
  a.library_skill_id = "l";
  a.owner_user_id = "u";
  a.cloud_skill_id = "c";
  a.workspace_id = "w";
  a.workspace_type = CloudWorkspaceType::Creator;
  a.created_at = "2025-03-01 08:15:00";
  a.updated_at = "2025-03-01 08:15:01";
  const json::Json aj = a;
  // Versions and hashes were not set, yet their keys must be there.
  EXPECT_EQ(keys_of(aj), (std::vector<std::string>{
                             "librarySkillId", "ownerUserId", "cloudSkillId", "workspaceId",
                             "workspaceType", "baseVersion", "baseHash", "latestCloudVersion",
                             "latestCloudHash", "listingHash", "createdAt", "updatedAt"}));
  EXPECT_EQ(aj["workspaceType"], "creator");
  EXPECT_TRUE(aj["listingHash"].is_null());
  EXPECT_EQ(aj["createdAt"], "2025-03-01 08:15:00");

  // A project deployment with a root path but no project id or agent, so null and present fields
  // sit side by side.
  DeploymentRecord d;
  d.id = "d";
  d.scope = DeploymentScope::Project;
  d.project_root = "/p";
  d.mode = DeploymentMode::Copy;
  d.health_status = DeploymentStatus::LocallyModified;
  d.last_checked_at = "2025-03-01 08:15:00";
  const json::Json dj = d;
  EXPECT_EQ(keys_of(dj),
            (std::vector<std::string>{"id", "librarySkillId", "targetPath", "scope",
                                      "agentInstanceId", "toolType", "projectId", "projectRoot",
                                      "mode", "deployedHash", "healthStatus", "fallbackReason",
                                      "lastError", "lastCheckedAt", "createdAt", "updatedAt"}));
  EXPECT_EQ(dj["scope"], "project");
  EXPECT_EQ(dj["mode"], "copy");
  // Keys are camelCase, but enum values keep their own snake_case text.
  EXPECT_EQ(dj["healthStatus"], "locally_modified");
  EXPECT_TRUE(dj["agentInstanceId"].is_null());
  EXPECT_TRUE(dj["projectId"].is_null());
  EXPECT_EQ(dj["projectRoot"], "/p");
  EXPECT_EQ(dj["lastCheckedAt"], "2025-03-01 08:15:00");
}

TEST(SerializeUtcTimestamp, Table) {
  // The rewrite works on the text and does not parse dates. A time without a zone mark gets "T"
  // for each space and a "Z" at the end, which is why two spaces become "TT" and "garbage" becomes
  // "garbageZ". A text that already has "Z" or a "+" offset is left alone, its space included, and
  // the empty text stays empty.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"2025-03-01 08:15:00", "2025-03-01T08:15:00Z"},
      {"2025-03-01T08:15:00.123+00:00", "2025-03-01T08:15:00.123+00:00"},
      {"2025-03-01 08:15:00Z", "2025-03-01 08:15:00Z"},
      {"", ""},
      {"2025-03-01  08:15:00", "2025-03-01TT08:15:00Z"},
      {"2025-03-01 08:15:00+02:00", "2025-03-01 08:15:00+02:00"},
      {"garbage", "garbageZ"},
  };
  for (const auto& [stored, sent] : cases) {
    EXPECT_EQ(serialize_utc_timestamp(stored), sent) << stored;
  }
}

TEST(EnumTexts, RoundTripEveryVariant) {
  // A round trip proves only that as_str and parse agree with each other, not that the text is the
  // right one.
  for (auto v : {DeploymentMode::Copy, DeploymentMode::Symlink}) {
    EXPECT_EQ(*DeploymentMode::parse(DeploymentMode(v).as_str()), v);
  }
  for (auto v : {DeploymentScope::AgentGlobal, DeploymentScope::Project}) {
    EXPECT_EQ(*DeploymentScope::parse(DeploymentScope(v).as_str()), v);
  }
  // Here the literal texts are pinned too, so renaming a status in both directions at once would
  // still fail.
  const std::vector<std::pair<DeploymentStatus::Value, std::string>> statuses{
      {DeploymentStatus::Ok, "ok"},
      {DeploymentStatus::Behind, "behind"},
      {DeploymentStatus::LocallyModified, "locally_modified"},
      {DeploymentStatus::Diverged, "diverged"},
      {DeploymentStatus::LinkBroken, "link_broken"},
      {DeploymentStatus::LinkReplaced, "link_replaced"},
      {DeploymentStatus::TargetMissing, "target_missing"},
  };
  for (const auto& [v, text] : statuses) {
    EXPECT_EQ(DeploymentStatus(v).as_str(), text);
    EXPECT_EQ(*DeploymentStatus::parse(text), v);
  }
  for (auto v :
       {CloudWorkspaceType::Personal, CloudWorkspaceType::Team, CloudWorkspaceType::Creator}) {
    EXPECT_EQ(*CloudWorkspaceType::parse(CloudWorkspaceType(v).as_str()), v);
  }
  EXPECT_EQ(*SkillIconSource::parse("author"), SkillIconSource::Author);
  EXPECT_EQ(*SkillIconSource::parse("custom"), SkillIconSource::Custom);
  EXPECT_EQ(*SkillDisplayStyle::parse("cover"), SkillDisplayStyle::Cover);
  // The debug name is the variant's name, capital included, and is not the text that parse
  // accepts.
  EXPECT_EQ(DeploymentMode(DeploymentMode::Symlink).debug_name(), "Symlink");
  EXPECT_EQ(DeploymentMode(DeploymentMode::Copy).debug_name(), "Copy");
  EXPECT_EQ(LinkReplacedAction(LinkReplacedAction::UseLibrary).as_str(), "use_library");
  EXPECT_EQ(LibraryActionState(LibraryActionState::CanUpdate).as_str(), "can_update");
  EXPECT_EQ(ListingSyncState(ListingSyncState::NotUploaded).as_str(), "not_uploaded");
  EXPECT_EQ(LibrarySkillSource(LibrarySkillSource::Team).as_str(), "team");
}

TEST(EnumTexts, ParsersAreExactAndNameTheText) {
  struct Case {
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    Result<std::string> (*parse)(std::string_view);
    std::string text;
    std::string error;
  };
  // Near misses: wrong case, a text from elsewhere, a leading space and the empty text. Nothing is
  // trimmed before matching, so " team" is echoed with its space and the message shows two in a
  // row.
  const std::vector<Case> cases{
      {[](std::string_view t) { return err(DeploymentMode::parse(t)); }, "Copy",
       "未知部署模式: Copy"},
      {[](std::string_view t) { return err(DeploymentScope::parse(t)); }, "global",
       "未知部署范围: global"},
      {[](std::string_view t) { return err(DeploymentStatus::parse(t)); }, "Ok",
       "未知部署状态: Ok"},
      {[](std::string_view t) { return err(CloudWorkspaceType::parse(t)); }, " team",
       "未知工作区类型:  team"},
      {[](std::string_view t) { return err(SkillIconSource::parse(t)); }, "", "未知图标来源: "},
      {[](std::string_view t) { return err(SkillDisplayStyle::parse(t)); }, "banner",
       "未知展示样式: banner"},
  };
  for (const auto& c : cases) {
    const auto result = c.parse(c.text);
    // ASSERT, since error() may be read only from a failed result.
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().text(), c.error);
  }
  // The lenient parser never fails, but it is just as exact: "Cover" falls back to Icon instead of
  // being matched without regard to case.
  EXPECT_EQ(SkillDisplayStyle::parse_or_icon("banner"), SkillDisplayStyle::Icon);
  EXPECT_EQ(SkillDisplayStyle::parse_or_icon("Cover"), SkillDisplayStyle::Icon);
  EXPECT_EQ(SkillDisplayStyle::parse_or_icon("cover"), SkillDisplayStyle::Cover);
}

TEST(EnumJsonReaders, AcceptExactTextsOnly) {
  using json::FromJson;
  EXPECT_EQ(*FromJson<DeploymentMode>::read(json::Json("symlink")), DeploymentMode::Symlink);
  EXPECT_EQ(*FromJson<LinkReplacedAction>::read(json::Json("keep_both")),
            LinkReplacedAction::KeepBoth);
  EXPECT_EQ(*FromJson<CloudWorkspaceType>::read(json::Json("team")), CloudWorkspaceType::Team);

  // The wording depends on the number of variants: two are joined with "or", while the four of
  // LinkReplacedAction below are listed after "one of".
  const auto unknown = FromJson<DeploymentMode>::read(json::Json("link"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown variant `link`, expected `copy` or `symlink`");
  const auto unknown_action = FromJson<LinkReplacedAction>::read(json::Json("KEEP_BOTH"));
  ASSERT_FALSE(unknown_action);
  EXPECT_EQ(unknown_action.error().text(),
            "unknown variant `KEEP_BOTH`, expected one of `keep_target`, `use_library`, "
            "`keep_both`, `adopt_target`");
  const auto wrong_type = FromJson<CloudWorkspaceType>::read(json::Json(5));
  ASSERT_FALSE(wrong_type);
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left open.
  EXPECT_EQ(wrong_type.error().text().rfind("invalid type: integer `5`", 0), 0u)
      << wrong_type.error().text();
}

TEST(NormalizeIconReference, TrimsAndDropsBlank) {
  EXPECT_EQ(normalize_icon_reference(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_icon_reference(std::string("")), std::nullopt);
  // Trimming covers Unicode blanks such as U+3000, and a text of nothing but blanks counts as
  // absent.
  EXPECT_EQ(normalize_icon_reference(std::string(" \t\u3000")), std::nullopt);
  EXPECT_EQ(normalize_icon_reference(std::string("\u00a0 blob:x \n")), "blob:x");
}

TEST(SkillIconTone, FnvOverUtf16Units) {
  struct Case {
    std::string identity;
    std::string fallback;
    int tone;
  };
  // The first three tones equal the 32-bit FNV-1a hash modulo 12, plus 1. The empty text hashes to
  // 2166136261, remainder 1, tone 2; "a" hashes to 3826002220, remainder 4, tone 5; "abc" hashes
  // to 440920331, remainder 11, tone 12. For " a" the answer 3 is neither the 5 of "a" nor the 12
  // of the fallback, so the text is hashed untrimmed. Changing the hash would change the tone that
  // an identity gets.
  const std::vector<Case> cases{
      {"", "", 2},
      {"a", "", 5},
      {"abc", "", 12},
      {"   ", "a", 5},   // blank identity uses the fallback
      {" a", "abc", 3},  // a leading space is hashed with the text
      {"", "abc", 12},
      {"技能", "", 11},
      {"\U0001F600x", "", 9},  // beyond U+FFFF: two surrogate units
  };
  for (const auto& c : cases) {
    // The quotes in the message make blank identities visible when a row fails.
    EXPECT_EQ(skill_icon_tone_from_identity(c.identity, c.fallback), c.tone)
        << "'" << c.identity << "' / '" << c.fallback << "'";
  }
}

}  // namespace
}  // namespace tarnix::records
