/*
 * Fixes the JSON form of the scan records. Most checks build a record, dump it and compare the
 * exact text, so key names, key order and explicit nulls are all part of what is tested.
 * ScanResult is also written through append_json_text, which must agree with the Json route. The
 * last test goes the other way and reads ScanSource from JSON, including the error texts for bad
 * input.
 */
#include "records/scan_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix::records {
namespace {

// The parameter type makes each record convert to json::Json on the call, so the tests can pass
// records directly.
std::string dump(const json::Json& value) {
  return value.dump();
}

// Only the ide variant carries an "ide" key; the other two leave it out instead of writing null.
TEST(ScanModelJson, DetectionSourceVariants) {
  EXPECT_EQ(dump(DetectionSource::cli()), R"({"kind":"cli"})");
  EXPECT_EQ(dump(DetectionSource::desktop()), R"({"kind":"desktop"})");
  EXPECT_EQ(dump(DetectionSource::in_ide("vscode")), R"({"kind":"ide","ide":"vscode"})");
}

// The bare record shows that unset optionals are written as null and empty lists as [], so a
// reader finds the same keys in every detection.
TEST(ScanModelJson, AgentDetectionWritesEveryKeyInOrder) {
  AgentDetection bare;
  bare.instance_id = "gemini-cli:/home/u/.gemini";
  bare.tool_type = "gemini-cli";
  bare.adapter = "gemini";
  bare.config_dir = "/home/u/.gemini";
  EXPECT_EQ(dump(bare),
            R"({"instanceId":"gemini-cli:/home/u/.gemini","toolType":"gemini-cli","version":null,)"
            R"("adapter":"gemini","skillDirs":[],"configDir":"/home/u/.gemini","binaryPath":null,)"
            R"("detectionSources":[]})");

  AgentDetection full;
  full.instance_id = "codex:default";
  full.tool_type = "codex";
  full.version = "codex 0.9";
  full.adapter = "codex";
  full.skill_dirs = {"/x/skills"};
  full.binary_path = "/bin/codex";
  full.detection_sources = {DetectionSource::cli(), DetectionSource::in_ide("cursor")};
  EXPECT_EQ(dump(full), R"({"instanceId":"codex:default","toolType":"codex","version":"codex 0.9",)"
                        R"("adapter":"codex","skillDirs":["/x/skills"],"configDir":null,)"
                        R"("binaryPath":"/bin/codex","detectionSources":[{"kind":"cli"},)"
                        R"({"kind":"ide","ide":"cursor"}]})");
}

// One record with only the required-looking strings set and one with everything set give the same
// fifteen keys in the same order. The enum values are written in snake case, as ToolInstalled
// becomes "tool_installed".
TEST(ScanModelJson, SkillEntryWritesAllFifteenKeys) {
  SkillEntry bare;
  bare.name = "demo";
  bare.path = "/p/demo";
  bare.agent_tool_type = "project";
  bare.source = SkillSource::Project;
  EXPECT_EQ(dump(bare),
            R"({"name":"demo","path":"/p/demo","slug":null,"icon":null,"agentToolType":"project",)"
            R"("contentHash":null,"directoryHash":null,"version":null,"description":null,)"
            R"("source":"project","projectRoot":null,"foreignStore":null,"libraryLink":null,)"
            R"("createdAt":null,"modifiedAt":null})");

  SkillEntry full;
  full.name = "演示";
  full.path = "/h/.claude/skills/demo";
  full.slug = "demo";
  full.icon = "icon.png";
  full.agent_tool_type = "claude-code";
  full.content_hash = "aa";
  full.directory_hash = "bb";
  full.version = "1.0.0";
  full.description = "d";
  full.source = SkillSource::ToolInstalled;
  full.project_root = "/p";
  full.foreign_store = "skills-manager";
  full.library_link = "/lib/demo";
  full.created_at = 1700000000000ULL;
  // The largest 64-bit unsigned value. It would come out changed if the number passed through a
  // double or a signed integer.
  full.modified_at = 18446744073709551615ULL;
  EXPECT_EQ(dump(full),
            R"({"name":"演示","path":"/h/.claude/skills/demo","slug":"demo","icon":"icon.png",)"
            R"("agentToolType":"claude-code","contentHash":"aa","directoryHash":"bb",)"
            R"("version":"1.0.0","description":"d","source":"tool_installed","projectRoot":"/p",)"
            R"("foreignStore":"skills-manager","libraryLink":"/lib/demo",)"
            R"("createdAt":1700000000000,"modifiedAt":18446744073709551615})");
}

TEST(ScanModelJson, ScanResultAndIssue) {
  ScanResult result;
  EXPECT_EQ(dump(result), R"({"agents":[],"skills":[],"issues":[],"libraryChanged":false})");
  // No Error is given here, so "failure" is written as null.
  result.issues.push_back({"/p/x", "link_outside_root", "符号链接指向扫描根目录外部，已跳过"});
  // The failure object adds a "kind" that is not passed in: InvalidPathSegment is reported as
  // invalid_input.
  result.issues.push_back(
      {"/p/y", "unreadable_skill", "非法路径段: a:b",
       Error(ErrorCode::InvalidPathSegment, {{"segment", "a:b"}}, "非法路径段: a:b")});
  const std::string expected =
      R"({"agents":[],"skills":[],"issues":[{"path":"/p/x","code":"link_outside_root",)"
      R"("message":"符号链接指向扫描根目录外部，已跳过","failure":null},)"
      R"({"path":"/p/y","code":"unreadable_skill","message":"非法路径段: a:b",)"
      R"("failure":{"kind":"invalid_input","code":"invalidPathSegment",)"
      R"("message":"非法路径段: a:b","details":{"segment":"a:b"}}}],"libraryChanged":false})";
  EXPECT_EQ(dump(result), expected);
  // The answer's own text writer says the same.
  std::string text;
  append_json_text(text, result);
  // Both sides are parsed first, so the two writers may differ in spacing or escapes but not in
  // content.
  EXPECT_EQ(json::Json::parse(text), json::Json::parse(expected));
  result.library_changed = true;
  // Empties the buffer, which still holds the first answer; the text must be a single JSON value
  // to parse.
  text.clear();
  append_json_text(text, result);
  EXPECT_EQ(json::Json::parse(text).at("libraryChanged"), json::Json(true));
  EXPECT_EQ(dump(ScanSource{ScanSourceKind::Project, "/p"}), R"({"kind":"project","path":"/p"})");
}

// Key order and unknown keys do not matter, but both fields are required and the kind is
// case-sensitive: "Project" is refused where "project" is read. The array form is refused as well.
// Error texts are compared word for word, so rewording one breaks a case here.
TEST(ScanSourceReader, AcceptsProjectSourcesAndRefusesTheRest) {
  struct Case {
    const char* json;
    std::string expected;  // the path read, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"project","path":"/p"})", "/p", true},
      {R"({"path":"/p","extra":[1],"kind":"project"})", "/p", true},
      {R"({"kind":"Project","path":"/p"})", "unknown variant `Project`, expected `project`", false},
      {R"({"kind":"agent","path":"/p"})", "unknown variant `agent`, expected `project`", false},
      {R"({"kind":null,"path":"/p"})", "invalid type: null, expected string or map", false},
      {R"({"kind":"project"})", "missing field `path`", false},
      {R"({"path":"/p"})", "missing field `kind`", false},
      {R"({"kind":"project","path":7})", "invalid type: integer `7`, expected a string", false},
      {R"(["project","/p"])", "invalid type: sequence, expected struct ScanSource", false},
  };
  for (const auto& c : cases) {
    const auto read = json::FromJson<ScanSource>::read(json::Json::parse(c.json));
    if (c.ok) {
      // Must be fatal, because the next lines look inside the result, which holds no ScanSource
      // after an error.
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(read->path, c.expected) << c.json;
      EXPECT_EQ(read->kind, ScanSourceKind::Project);
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error().text(), c.expected) << c.json;
    }
  }
  // A list is read through the same element reader and keeps both sources.
  const auto list = json::FromJson<std::vector<ScanSource>>::read(
      json::Json::parse(R"([{"kind":"project","path":"/a"},{"kind":"project","path":"/b"}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
}

}  // namespace
}  // namespace tarnix::records
