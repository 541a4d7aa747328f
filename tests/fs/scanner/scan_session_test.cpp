// What the walks of one scan share: a skill directory that several tools
// link to is read once, and the manifests of the library's own links wait
// until the caller asks for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scanner/scanner.h"
#include "support/detection_fixture.h"
#include "sync/manifest.h"

namespace tarnix::scanner {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::write_file;

void make_skill(const fs::path& dir, const std::string& name) {
  write_file(dir / "SKILL.md", "---\nname: " + name + "\ndescription: does " + name + "\n---\n");
  write_file(dir / "notes.md", "notes of " + name + "\n");
}

// Three tools link one library skill; claude also links a library folder of
// two skills, a skill of another manager's store, and holds a plain skill.
struct LinkedHome {
  FakeHome fake;
  fs::path library = fake.root() / "library";
  std::vector<std::string> tools{".claude", ".codex", ".gemini"};

  LinkedHome() {
    const fs::path home = fake.home();
    make_skill(library / "shared", "shared");
    make_skill(library / "group" / "one", "one");
    make_skill(library / "group" / "two", "two");
    make_skill(home / ".skills-manager" / "skills" / "foreign", "foreign");
    for (const auto& tool : tools) {
      fs::create_directories(home / tool / "skills");
      fs::create_directory_symlink(library / "shared", home / tool / "skills" / "shared");
    }
    fs::create_directory_symlink(library / "group", home / ".claude" / "skills" / "group");
    fs::create_directory_symlink(home / ".skills-manager" / "skills" / "foreign",
                                 home / ".claude" / "skills" / "foreign");
    make_skill(home / ".codex" / "skills" / "plain", "plain");
  }
};

TEST(ScanSession, DeferredLinkedManifestsCompleteToTheFullScan) {
  LinkedHome world;
  sync::clear_manifest_cache();
  const ScanResult full = scan_all({}, world.library, LinkedManifests::Now);
  ScanResult later = scan_all({}, world.library, LinkedManifests::Later);

  // Left out: exactly the entries that name their link.
  ASSERT_EQ(later.skills.size(), full.skills.size());
  std::size_t deferred = 0;
  for (const auto& skill : later.skills) {
    const bool named = skill.library_link || skill.foreign_store;
    EXPECT_EQ(skill.directory_hash.has_value(), !named) << skill.path;
    EXPECT_EQ(skill.modified_at.has_value(), !named) << skill.path;
    deferred += named ? 1 : 0;
  }
  EXPECT_EQ(deferred, 4U);  // shared three times, foreign once

  complete_linked_skills(later.skills);
  EXPECT_EQ(later, full);
}

TEST(ScanSession, ASkillLinkedByThreeToolsIsWalkedOnceWithEachToolsPathAndType) {
  LinkedHome world;
  sync::clear_manifest_cache();
  const std::size_t listed_before = sync::manifest_directories_listed();
  const ScanResult result = scan_all({}, world.library, LinkedManifests::Now);
  // One listing per directory holding files: shared, group/one, group/two,
  // foreign and plain; three tools linking "shared" add none.
  EXPECT_EQ(sync::manifest_directories_listed() - listed_before, 5U);

  std::vector<std::string> shared_paths, shared_tools;
  std::optional<std::string> shared_hash;
  for (const auto& skill : result.skills) {
    if (skill.name != "shared") continue;
    shared_paths.push_back(skill.path);
    shared_tools.push_back(skill.agent_tool_type);
    EXPECT_EQ(skill.library_link, fs::canonical(world.library / "shared").string());
    EXPECT_TRUE(skill.directory_hash);
    if (shared_hash) {
      EXPECT_EQ(skill.directory_hash, shared_hash);
    }
    shared_hash = skill.directory_hash;
  }
  const fs::path home = world.fake.home();
  EXPECT_EQ(shared_paths,
            (std::vector<std::string>{(home / ".claude" / "skills" / "shared").string(),
                                      (home / ".codex" / "skills" / "shared").string(),
                                      (home / ".gemini" / "skills" / "shared").string()}));
  EXPECT_EQ(shared_tools, (std::vector<std::string>{"claude-code", "codex", "gemini-cli"}));

  // Skills below a linked library folder keep their paths under the link
  // and name no link of their own.
  for (const auto& skill : result.skills) {
    if (skill.name != "one" && skill.name != "two") continue;
    EXPECT_EQ(skill.path, (home / ".claude" / "skills" / "group" / skill.name).string());
    EXPECT_FALSE(skill.library_link);
    EXPECT_TRUE(skill.directory_hash);
  }
}

}  // namespace
}  // namespace tarnix::scanner
