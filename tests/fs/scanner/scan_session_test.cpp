// What the walks of one scan share: a skill directory that several tools
// link to is read once, the manifests of the library's own links wait
// until the caller asks for them, and the placements the caller drops are
// not read at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapters/skill_reader.h"
#include "content/manifest.h"
#include "scanner/scanner.h"
#include "support/detection_fixture.h"

namespace tarnix::scanner {
namespace {
namespace scan_session_test {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::write_file;
using LeftLink = adapters::skill_reader::ScanSession::LeftLink;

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
  content::clear_manifest_cache();
  const records::ScanResult full = scan_all({}, world.library, LinkedManifests::Now);
  records::ScanResult later = scan_all({}, world.library, LinkedManifests::Later);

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
  content::clear_manifest_cache();
  const std::size_t listed_before = content::manifest_directories_listed();
  const records::ScanResult result = scan_all({}, world.library, LinkedManifests::Now);
  // One listing per directory holding files: shared, group/one, group/two,
  // foreign and plain; three tools linking "shared" add none.
  EXPECT_EQ(content::manifest_directories_listed() - listed_before, 5U);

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

TEST(ScanSession, PlacementsAreLeftUnreadAndAWalkOfTheLeftLinkGivesTheirEntries) {
  LinkedHome world;
  const fs::path home = world.fake.home();
  const fs::path claude = home / ".claude" / "skills";
  const fs::path codex = home / ".codex" / "skills";
  content::clear_manifest_cache();
  const records::ScanResult full = scan_all({}, world.library, LinkedManifests::Now);

  // Two of the three links to "shared" are placements; so are paths where
  // no library skill is reached: a link to a library folder without
  // SKILL.md, a link into the other store, a plain directory, nothing.
  LibraryPlacements placements;
  for (const fs::path& path : {claude / "shared", codex / "shared", claude / "group",
                               claude / "foreign", codex / "plain", codex / "missing"}) {
    placements.paths.insert(path.string());
  }
  records::ScanResult scanned = scan_all({}, world.library, LinkedManifests::Later, &placements);
  complete_linked_skills(scanned.skills);

  const std::string shared = fs::canonical(world.library / "shared").string();
  std::sort(placements.left.begin(), placements.left.end(),
            [](const LeftLink& a, const LeftLink& b) { return a.path < b.path; });
  EXPECT_EQ(placements.left,
            (std::vector<LeftLink>{{(claude / "shared").string(), shared, "claude-code"},
                                   {(codex / "shared").string(), shared, "codex"}}));
  records::ScanResult expected = full;
  std::erase_if(expected.skills, [&](const records::SkillEntry& skill) {
    return skill.path == (claude / "shared").string() || skill.path == (codex / "shared").string();
  });
  EXPECT_EQ(scanned, expected);

  // What a left link would have given, read on its own.
  for (const auto& link : placements.left) {
    std::vector<records::SkillEntry> want;
    for (const auto& skill : full.skills) {
      if (skill.path == link.path) want.push_back(skill);
    }
    EXPECT_EQ(adapters::skill_reader::walk_left_link(link, world.library), want) << link.path;
  }
}

TEST(ScanSession, ALeftPlacementIsNotRead) {
  // A library skill whose SKILL.md is not UTF-8: reading it gives an issue.
  FakeHome fake;
  const fs::path library = fake.root() / "library";
  const fs::path skills = fake.home() / ".claude" / "skills";
  write_file(library / "broken" / "SKILL.md", std::string("---\nname: \xff\n---\n"));
  fs::create_directories(skills);
  fs::create_directory_symlink(library / "broken", skills / "broken");
  for (const bool placement : {false, true}) {
    adapters::skill_reader::ScanSession session(true);
    if (placement) session.leave_library_links({(skills / "broken").string()});
    const auto scan =
        adapters::skill_reader::scan_directory(skills, "claude-code", library, &session);
    EXPECT_TRUE(scan.skills.empty());
    EXPECT_EQ(scan.issues.size(), placement ? 0U : 1U) << placement;
    EXPECT_EQ(session.take_left_links().size(), placement ? 1U : 0U) << placement;
  }
}

// Every shape a link into the library takes gives the entry that a full
// resolution of the link gives: its target's canonical path.
TEST(ScanSession, LinksIntoTheLibraryNameTheirCanonicalTarget) {
  FakeHome fake;
  const fs::path library = fake.root() / "library";
  const fs::path skills = fake.home() / ".claude" / "skills";
  fs::create_directories(skills);
  fs::create_directory_symlink(library, fake.root() / "library-link");
  const std::string lib = library.string();
  // Each link leads to a skill of its own, named after the case.
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases{
      {"absolute", lib + "/absolute"},
      {"relative", "../../../library/relative"},
      {"through-linked-root", (fake.root() / "library-link" / "through-linked-root").string()},
      {"to-a-link-in-the-library", lib + "/alias"},
      {"trailing-separator", lib + "/trailing-separator/"},
      {"dot-component", lib + "/./dot-component"},
      {"dot-dot-component", lib + "/absolute/../dot-dot-component"},
  };
  for (const auto& c : cases) {
    make_skill(library / c.name, c.name);
    fs::create_symlink(c.text, skills / c.name);
  }
  fs::create_directory_symlink(library / "to-a-link-in-the-library", library / "alias");
  content::clear_manifest_cache();
  const records::ScanResult result = scan_all({}, library, LinkedManifests::Now);
  ASSERT_EQ(result.skills.size(), cases.size());
  for (const auto& c : cases) {
    const auto it = std::find_if(result.skills.begin(), result.skills.end(), [&](const auto& s) {
      return s.path == (skills / c.name).string();
    });
    ASSERT_NE(it, result.skills.end()) << c.name;
    EXPECT_EQ(it->name, c.name);
    EXPECT_EQ(it->library_link, fs::canonical(skills / c.name).string()) << c.name;
    EXPECT_TRUE(it->directory_hash) << c.name;
  }
}

}  // namespace scan_session_test
}  // namespace
}  // namespace tarnix::scanner
