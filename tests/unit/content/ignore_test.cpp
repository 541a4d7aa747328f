#include "content/ignore.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tarnix::content {
namespace {

TEST(IgnoredArtifactPath, TestsTheFinalComponentIgnoringAsciiCase) {
  struct Case {
    std::string path;
    bool ignored;
  };
  const std::vector<Case> cases = {
      {"/skill/.DS_Store", true},
      {"THUMBS.DB", true},
      {"dir/desktop.ini", true},
      {"__MACOSX", true},
      {"a/._notes.md", true},
      {"._", true},
      {"/skill/__MACOSX/", true},
      {"/skill/.ds_store/.", true},
      {"/skill/readme.md", false},
      {"/skill/_.notes", false},
      {"/skill/.DS_Store.bak", false},
      {"/", false},
      {"", false},
      {".", false},
      {"/skill/._x/..", false},
      // Only ASCII letters fold: a dotless capital I is another name.
      {"THUMBS.DB\xC4\xB0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ignored_artifact_path(c.path), c.ignored) << c.path;
  }
  for (const char* name : {"__MACOSX", ".DS_Store", "thumbs.db", "Desktop.INI", "._x", "._"}) {
    EXPECT_TRUE(is_ignored_artifact_name(name)) << name;
  }
  for (const char* name : {"__macos", ".ds_store2", "x._y", "desktop.in", ""}) {
    EXPECT_FALSE(is_ignored_artifact_name(name)) << name;
  }
}

TEST(NamePredicates, MatchTheirListsExactlyIgnoringAsciiCase) {
  for (const char* name : {".claude", ".CODEX", ".Cursor", ".augment-code", ".vscode", ".pi",
                           ".antigravity", ".workbuddy", ".dsh"}) {
    EXPECT_TRUE(is_agent_metadata_directory(name)) << name;
  }
  for (const char* name : {".github", ".config", "claude", ".claude-x", ".agents", ""}) {
    EXPECT_FALSE(is_agent_metadata_directory(name)) << name;
  }

  for (const char* name : {".git", "Node_Modules", "__pycache__", ".SPACES", "build", "Target",
                           "output", ".pnpm-store", ".venv", "venv", ".turbo", ".cache", ".hg",
                           ".svn", "dist", ".yarn", ".next", ".nuxt"}) {
    EXPECT_TRUE(ignore::is_ignored_content_directory(name)) << name;
  }
  for (const char* name : {".github", ".config", "builds", "node_module", "src", ".claude"}) {
    EXPECT_FALSE(ignore::is_ignored_content_directory(name)) << name;
  }

  EXPECT_TRUE(ignore::is_ignored_library_discovery_directory("node_modules"));
  EXPECT_TRUE(ignore::is_ignored_library_discovery_directory("__PyCache__"));
  EXPECT_FALSE(ignore::is_ignored_library_discovery_directory(".git"));
  EXPECT_FALSE(ignore::is_ignored_library_discovery_directory("build"));
}

TEST(KeptManifestPaths, LeaveOutWhatAWalkOfTheDirectoryWouldSkip) {
  struct Case {
    const char* path;
    bool kept;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"SKILL.md", true},
           {"docs/guide.md", true},
           {"build", true},         // a file named like an ignored directory
           {"docs/.git", true},     // the same, deeper
           {"docs/.claude", true},  // and like an agent metadata directory
           {".DS_Store", false},
           {"docs/Thumbs.db", false},
           {"docs/._guide.md", false},
           {"__MACOSX/SKILL.md", false},
           {".git/config", false},
           {"node_modules/x/index.js", false},
           {"docs/build/out.txt", false},
           {".claude/settings.json", false},
           {"a/.Codex/b/c.md", false},
           {".github/workflows/ci.yml", true},
       }) {
    EXPECT_EQ(is_kept_manifest_path(c.path), c.kept) << c.path;
  }
}

}  // namespace
}  // namespace tarnix::content
