// The watch list, the registration count and echo suppression's routing,
// over real directories and links (no waiting for events here).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/detection_fixture.h"
#include "support/fake_clock.h"
#include "watcher/watcher.h"

namespace tarnix::watcher {
namespace {

namespace fs = std::filesystem;
using records::ScanSource;
using records::ScanSourceKind;
using testing::FakeHome;
using testing::write_file;

constexpr WatchMode R = WatchMode::Recursive;
constexpr WatchMode NR = WatchMode::NonRecursive;

records::ScanSource project(const fs::path& path) {
  return {records::ScanSourceKind::Project, path.string()};
}

void make_skill(const fs::path& dir) {
  write_file(dir / "SKILL.md", "---\nname: s\n---\n");
}

std::vector<WatchDirectory> watch_list(const std::vector<records::ScanSource>& sources,
                                       const std::optional<fs::path>& library) {
  return filter_watch_directories(collect_watch_directories(sources, library));
}

TEST(WatchList, WhatIsWatchedAndInWhichMode) {
  FakeHome fake;
  const fs::path lib = fake.root() / "lib";
  fs::create_directories(lib);

  // No source and no agent tool: the library root alone, if it exists.
  EXPECT_EQ(watch_list({}, lib), (std::vector<WatchDirectory>{{lib, R}}));
  EXPECT_TRUE(watch_list({}, fake.root() / "no-lib").empty());

  // A skill two levels below a source adds itself (recursive) and its
  // ancestors below the root (non-recursive); hidden children are recursive
  // unless they are ignored content directories; a missing source is skipped.
  const fs::path proj = fs::canonical(fake.root()) / "proj";
  make_skill(proj / "a" / "b" / "skill");
  fs::create_directories(proj / ".github");
  fs::create_directories(proj / ".git");
  fs::create_directories(proj / "visible");
  fs::create_directory_symlink(proj, fake.root() / "proj-link");
  EXPECT_EQ(watch_list({project(fake.root() / "missing"), project(fake.root() / "proj-link")},
                       std::nullopt),
            (std::vector<WatchDirectory>{{proj, NR},
                                         {proj / ".github", R},
                                         {proj / "a" / "b" / "skill", R},
                                         {proj / "a" / "b", NR},
                                         {proj / "a", NR}}));

  // A source that is itself a skill: the root non-recursive only (its skill
  // entry is a duplicate), its hidden children still recursive, nothing
  // above it.
  const fs::path single = fs::canonical(fake.root()) / "single";
  make_skill(single);
  fs::create_directories(single / ".claude");
  EXPECT_EQ(watch_list({project(single)}, std::nullopt),
            (std::vector<WatchDirectory>{{single, NR}, {single / ".claude", R}}));
}

TEST(WatchList, AnAgentDirectoryThatIsAlsoASourceCountsOnce) {
  FakeHome fake;
  const fs::path skills = fake.home() / ".claude" / "skills";
  make_skill(skills / "one");
  const fs::path lib = fake.root() / "lib";
  fs::create_directories(lib);

  auto list = watch_list({project(skills), project(skills)}, lib);
  EXPECT_EQ(list, (std::vector<WatchDirectory>{
                      {skills, R}, {lib, R}, {fs::canonical(skills) / "one", R}}));

  // The count of the configured watcher is the number of registrations.
  ScanWatcherState state;
  Emitter ignore = [](const std::string&) {};
  auto count = configure(state, ignore, {project(skills), project(skills)}, lib);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 3u);
  auto library_only = configure(state, ignore, {}, lib);
  // The agent's skills directory is still there.
  EXPECT_EQ(library_only.value_or(99), 2u);
  fs::remove_all(fake.home() / ".claude");
  EXPECT_EQ(configure(state, ignore, {}, lib).value_or(99), 1u);
  EXPECT_EQ(configure(state, ignore, {}, fake.root() / "no-lib").value_or(99), 0u);

  // A poisoned state refuses and keeps what it holds.
  {
    auto guard = state.watcher.lock();
    ASSERT_TRUE(guard);
    guard->poison();
  }
  auto refused = configure(state, ignore, {}, lib);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "poisoned lock: another task failed inside");
}

// Echo suppression's routing, on a fake clock. The mute state is
// process-wide; each fake clock starts long after any window an earlier
// test opened has closed.
TEST(MuteRouting, MutedPathsDropOthersDefer) {
  auto clock = std::make_shared<testing::FakeClock>();
  testing::UseClock use(clock);
  testing::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  std::optional<std::string> deferred;

  // No window: everything is reported.
  EXPECT_EQ(route_event((base / "x").string(), deferred), (base / "x").string());
  EXPECT_EQ(deferred, std::nullopt);

  suppress_self_write_echo({base / "a"});
  EXPECT_EQ(route_event((base / "a").string(), deferred), std::nullopt);
  EXPECT_EQ(route_event((base / "a" / "deep" / "f").string(), deferred), std::nullopt);
  EXPECT_EQ(deferred, std::nullopt);
  // A sibling with a longer name is not below the muted path.
  EXPECT_EQ(route_event((base / "ab").string(), deferred), std::nullopt);
  EXPECT_EQ(deferred, (base / "ab").string());
  EXPECT_EQ(route_event("", deferred), std::nullopt);
  EXPECT_EQ(deferred, "");

  // A second call replaces the list; an empty call changes nothing.
  suppress_self_write_echo({base / "b"});
  suppress_self_write_echo({});
  deferred.reset();
  EXPECT_EQ(route_event((base / "b" / "f").string(), deferred), std::nullopt);
  EXPECT_EQ(deferred, std::nullopt);
  EXPECT_EQ(route_event((base / "a" / "f").string(), deferred), std::nullopt);
  EXPECT_EQ(deferred, (base / "a" / "f").string());

  // The window lasts 1.5 s from the last call; after it everything is
  // reported again.
  clock->advance(std::chrono::milliseconds(1500) - std::chrono::nanoseconds(1));
  EXPECT_EQ(route_event((base / "b" / "f").string(), deferred), std::nullopt);
  clock->advance(std::chrono::nanoseconds(1));
  EXPECT_EQ(route_event((base / "b" / "f").string(), deferred), (base / "b" / "f").string());
  wait_until_mute_closes();  // closed: returns at once
}

TEST(MuteRouting, LinkedAndCanonicalFormsMatch) {
  // Time stands still: every window stays open for the whole test.
  testing::UseClock use(std::make_shared<testing::FakeClock>());
  testing::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  // An agent's skills directory reached through a link, holding a link
  // deployment into the library.
  fs::create_directories(base / "real-skills");
  fs::create_directories(base / "lib" / "entity");
  fs::create_directory_symlink(base / "real-skills", base / "skills");
  fs::create_directory_symlink(base / "lib" / "entity", base / "real-skills" / "deployed");
  std::optional<std::string> deferred;

  struct Case {
    fs::path muted;
    fs::path event;  // as the watcher lists it
  };
  const std::vector<Case> cases = {
      // Muted in canonical form, reported through the linked directory.
      {base / "real-skills" / "new", base / "skills" / "new" / "SKILL.md"},
      // Muted through the link, reported at the real place.
      {base / "skills" / "new", base / "real-skills" / "new"},
      // The link deployment itself, muted through the linked directory.
      {base / "skills" / "deployed", base / "real-skills" / "deployed"},
      // Writes inside the entity the link leads to.
      {base / "skills" / "deployed", base / "lib" / "entity" / "SKILL.md"},
  };
  for (const auto& c : cases) {
    suppress_self_write_echo({c.muted});
    deferred.reset();
    EXPECT_EQ(route_event(c.event.string(), deferred), std::nullopt) << c.event;
    EXPECT_EQ(deferred, std::nullopt) << c.muted << " vs " << c.event;
  }
}

}  // namespace
}  // namespace tarnix::watcher
