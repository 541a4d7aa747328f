// The skill-tree reader over real directory trees with real links.
#include "adapters/skill_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "content/manifest.h"
#include "platform/sha256.h"
#include "support/detection_fixture.h"

namespace tarnix::adapters::skill_reader {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::write_file;

const std::optional<std::string> kProject;  // project mode
const std::optional<std::string> kClaude = std::string("claude-code");

std::string skill_md(const std::string& name) {
  return "---\nname: " + name + "\ndescription: does " + name + "\n---\nbody\n";
}

void make_skill(const fs::path& dir, const std::string& content) {
  write_file(dir / "SKILL.md", content);
}

std::vector<std::string> names(const std::vector<records::SkillEntry>& skills) {
  std::vector<std::string> out;
  for (const auto& s : skills) out.push_back(s.name);
  return out;
}

std::vector<std::string> codes(const std::vector<records::ScanIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.code);
  return out;
}

fs::path real_path(const fs::path& p) {
  return fs::canonical(p);
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fake home (for the foreign store) with a scan tree below it.
class SkillReaderTest : public ::testing::Test {
 protected:
  FakeHome home;
  fs::path tree = home.root() / "tree";
  fs::path library = home.root() / "library";
  void SetUp() override {
    fs::create_directories(tree);
    fs::create_directories(library);
  }
};

TEST_F(SkillReaderTest, RootProblemsGiveOneIssue) {
  // A missing root: the root exactly as given.
  auto missing = scan_directory(tree / "nope" / "", kProject, std::nullopt);
  EXPECT_TRUE(missing.skills.empty());
  ASSERT_EQ(missing.issues.size(), 1u);
  EXPECT_EQ(missing.issues[0].path, (tree / "nope" / "").string());
  EXPECT_EQ(missing.issues[0].code, "unreadable_directory");
  EXPECT_EQ(missing.issues[0].message, "No such file or directory (os error 2)");

  // A root that is a file: its canonical path.
  write_file(tree / "file.txt", "x");
  fs::create_symlink(tree / "file.txt", home.root() / "file-link");
  auto file = scan_directory(home.root() / "file-link", kClaude, std::nullopt);
  ASSERT_EQ(file.issues.size(), 1u);
  EXPECT_EQ(file.issues[0].path, real_path(tree / "file.txt").string());
  EXPECT_EQ(file.issues[0].code, "unreadable_directory");
}

TEST_F(SkillReaderTest, EntryFieldsOfAProjectSkill) {
  const fs::path skill = tree / "tools" / "pdf";
  make_skill(
      skill,
      "---\nname: 'PDF Tools'\nslug: pdf\nicon: 📄\nversion: 1.2.0\ndescription: Reads\n---\n");
  write_file(skill / "scripts" / "run.sh", "echo hi", 0755);
  // A nested SKILL.md below a skill is never examined.
  make_skill(skill / "nested", skill_md("nested"));

  auto scan = scan_directory(tree, kProject, std::nullopt);
  EXPECT_TRUE(scan.issues.empty());
  ASSERT_EQ(scan.skills.size(), 1u);
  const records::SkillEntry& e = scan.skills[0];
  EXPECT_EQ(e.name, "PDF Tools");
  EXPECT_EQ(e.path, real_path(skill).string());
  EXPECT_EQ(e.slug, "pdf");
  EXPECT_EQ(e.icon, "📄");
  EXPECT_EQ(e.version, "1.2.0");
  EXPECT_EQ(e.description, "Reads");
  EXPECT_EQ(e.agent_tool_type, "project");
  EXPECT_EQ(e.source, records::SkillSource::Project);
  EXPECT_EQ(e.project_root, real_path(tree).string());
  EXPECT_EQ(e.foreign_store, std::nullopt);
  EXPECT_EQ(e.library_link, std::nullopt);
  EXPECT_EQ(e.content_hash, platform::sha256::sha256_hex(read_all(skill / "SKILL.md")));
  auto manifest = content::build_manifest(skill);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(e.directory_hash, manifest->content_hash);
  auto [created, modified] = directory_timestamps(skill);
  EXPECT_EQ(e.created_at, created);
  EXPECT_EQ(e.modified_at, modified);
  EXPECT_TRUE(e.modified_at.has_value());
}

TEST_F(SkillReaderTest, RootThatIsASkillOrReachedThroughALink) {
  make_skill(tree, "no front matter here\n");
  make_skill(tree / "below", skill_md("below"));
  fs::create_directory_symlink(tree, home.root() / "tree-link");

  auto scan = scan_directory(home.root() / "tree-link", kProject, std::nullopt);
  ASSERT_EQ(scan.skills.size(), 1u);
  const records::SkillEntry& e = scan.skills[0];
  // Named after the directory; the path lies under the link's target.
  EXPECT_EQ(e.name, "tree");
  EXPECT_EQ(e.path, real_path(tree).string());
  EXPECT_EQ(e.agent_tool_type, "project");
  EXPECT_EQ(e.slug, std::nullopt);
  EXPECT_EQ(e.description, std::nullopt);
  EXPECT_TRUE(e.content_hash.has_value());
}

TEST_F(SkillReaderTest, UnreadableAndOddEntries) {
  // SKILL.md that is a directory: walked like any other directory.
  make_skill(tree / "odd" / "SKILL.md" / "inner", skill_md("inner"));
  // SKILL.md that is not UTF-8: an issue for the skill directory, no entry.
  write_file(tree / "binary" / "SKILL.md", std::string("---\nname: \xff\xfe\n---\n"));
  // A dangling link: an issue with the link's path.
  fs::create_symlink(tree / "gone", tree / "dangling");

  auto scan = scan_directory(tree, kProject, std::nullopt);
  EXPECT_EQ(names(scan.skills), std::vector<std::string>{"inner"});
  ASSERT_EQ(scan.issues.size(), 2u);
  std::map<std::string, std::string> by_path;
  for (const auto& issue : scan.issues) by_path[issue.path] = issue.code;
  EXPECT_EQ(by_path[real_path(tree / "binary").string()], "unreadable_skill");
  EXPECT_EQ(by_path[(real_path(tree) / "dangling").string()], "unreadable_skill");
}

// A file `size` bytes long that begins with `head`: the rest is a hole, read
// back as zero bytes (valid UTF-8), which costs no disk.
void write_sparse(const fs::path& path, const std::string& head, off_t size) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// A value in KiB of /proc/self/status ("VmRSS:", "VmHWM:").
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

TEST_F(SkillReaderTest, ReadsAHugeSkillFileInFlatMemory) {
  // The largest SKILL.md any reader takes: read to its end, never held.
  constexpr off_t kSize = static_cast<off_t>(records::kMaxSkillFileSize);
  write_sparse(tree / "huge" / "SKILL.md", "---\nname: huge\nversion: 2.0.0\n---\n", kSize);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak restarts from here
  const long start_kib = status_kib("VmRSS:");

  auto scan = scan_directory(tree, kProject, std::nullopt);

  const long growth_mib = (status_kib("VmHWM:") - start_kib) / 1024;
  ASSERT_EQ(names(scan.skills), std::vector<std::string>{"huge"});
  EXPECT_EQ(scan.skills[0].version, "2.0.0");
  platform::sha256::Sha256 digest;
  digest.update("---\nname: huge\nversion: 2.0.0\n---\n");
  const std::string zeros(1 << 20, '\0');
  digest.update(std::string_view(zeros).substr(0, (1 << 20) - 34));
  for (off_t mib = 1; mib < kSize >> 20; ++mib) digest.update(zeros);
  EXPECT_EQ(scan.skills[0].content_hash, digest.finish_hex());
  EXPECT_LT(growth_mib, 16) << "the scan held the file in memory";
  EXPECT_EQ(scan.issues, std::vector<records::ScanIssue>{});
}

// One byte above that limit, the SKILL.md is not read past its front
// matter: the skill is listed by it, without hashes, and an issue says why.
TEST_F(SkillReaderTest, ASkillFileAboveTheLimitIsListedByItsFrontMatterAlone) {
  constexpr off_t kSize = static_cast<off_t>(records::kMaxSkillFileSize) + 1;
  const fs::path file = tree / "huge" / "SKILL.md";
  write_sparse(file, "---\nname: huge\nversion: 2.0.0\n---\n", kSize);

  auto scan = scan_directory(tree, kProject, std::nullopt);

  ASSERT_EQ(names(scan.skills), std::vector<std::string>{"huge"});
  EXPECT_EQ(scan.skills[0].version, "2.0.0");
  EXPECT_EQ(scan.skills[0].content_hash, std::nullopt);
  EXPECT_EQ(scan.skills[0].directory_hash, std::nullopt);
  ASSERT_EQ(scan.issues.size(), 1u);
  EXPECT_EQ(scan.issues[0].path, (tree / "huge").string());
  EXPECT_EQ(scan.issues[0].code, "oversized_file");
  ASSERT_TRUE(scan.issues[0].failure.has_value());
  EXPECT_EQ(scan.issues[0].failure->code(), ErrorCode::SkillFileTooLarge);
  EXPECT_EQ(scan.issues[0].failure->details(),
            (ErrorDetails{{"path", file.string()}, {"limit", "52428800"}}));
}

TEST_F(SkillReaderTest, FrontMatterFromTheFilesHeadUtf8CheckedToTheEnd) {
  constexpr std::size_t kHead = records::kFrontMatterReadLimit;
  const std::string filler(kHead, 'x');
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> description;  // nullopt: no entry expected
  };
  const std::string open = "---\nname: n\n";
  const std::vector<Case> cases = {
      // Closed in the head: read; the body's size does not matter.
      {"closed", open + "description: d\n---\n" + filler + filler, "d"},
      // Unclosed and longer than the head: the lines within it are read,
      // the one the head's end cuts is not.
      {"unclosed",
       open + "description: d\n" + std::string(kHead - 20, 'y') + "\ndescription: cut" +
           std::string(100, 'z') + "\n",
       "d"},
      // A line beyond the head sets nothing.
      {"late", open + filler + "\ndescription: late\n---\n", std::nullopt},
      // A character split across the reader's chunks is still one character.
      {"split",
       open + "description: d\n---\n" + std::string(kHead - 32, 'a') + "\xE4\xB8\xAD" + filler,
       "d"},
      // A byte that is not UTF-8 far past the head still refuses the file.
      {"binary", open + "description: d\n---\n" + filler + filler + "\xff", std::nullopt},
      {"cut-at-end", open + "description: d\n---\n" + filler + "\xE4\xB8", std::nullopt},
  };
  for (const auto& c : cases) write_file(tree / c.name / "SKILL.md", c.content);
  auto scan = scan_directory(tree, kProject, std::nullopt);
  std::map<std::string, const records::SkillEntry*> by_dir;
  for (const auto& skill : scan.skills) by_dir[fs::path(skill.path).filename().string()] = &skill;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool refused = std::string(c.name) == "binary" || std::string(c.name) == "cut-at-end";
    if (refused) {
      EXPECT_EQ(by_dir.count(c.name), 0u);
      continue;
    }
    ASSERT_EQ(by_dir.count(c.name), 1u);
    EXPECT_EQ(by_dir[c.name]->description, c.description);
    EXPECT_EQ(by_dir[c.name]->content_hash, platform::sha256::sha256_hex(c.content));
  }
  EXPECT_EQ(codes(scan.issues), (std::vector<std::string>{"unreadable_skill", "unreadable_skill"}));
}

TEST_F(SkillReaderTest, PermissionDeniedDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  make_skill(tree / "locked" / "a", skill_md("a"));
  ::chmod((tree / "locked").c_str(), 0);
  auto scan = scan_directory(tree, kProject, std::nullopt);
  ::chmod((tree / "locked").c_str(), 0755);
  EXPECT_TRUE(scan.skills.empty());
  ASSERT_EQ(scan.issues.size(), 1u);
  EXPECT_EQ(scan.issues[0].code, "permission_denied");
  EXPECT_EQ(scan.issues[0].path, real_path(tree / "locked").string());
}

TEST_F(SkillReaderTest, ProjectToolTypeInference) {
  struct Case {
    std::string rel;
    std::string tool;
  };
  const std::vector<Case> cases = {
      {"plain/s1", "project"},
      {".claude/skills/s2", "claude-code"},
      {".claude/.cursor/s3", "cursor"},
      {".augment/skills/s4", "augment"},
      {".config/opencode/s5", "project"},  // a two-level config dir never matches
  };
  for (const auto& c : cases) make_skill(tree / c.rel, skill_md(fs::path(c.rel).filename()));
  auto scan = scan_directory(tree, kProject, std::nullopt);
  ASSERT_EQ(scan.skills.size(), cases.size());
  for (const auto& c : cases) {
    std::string want_name = fs::path(c.rel).filename();
    for (const auto& s : scan.skills) {
      if (s.name == want_name) {
        EXPECT_EQ(s.agent_tool_type, c.tool) << c.rel;
      }
    }
  }
}

TEST_F(SkillReaderTest, HiddenAndIgnoredDirectories) {
  make_skill(tree / ".hidden" / "h", skill_md("h"));
  make_skill(tree / "node_modules" / "pkg" / "n", skill_md("n"));
  make_skill(tree / "x" / "Build" / "b", skill_md("b"));
  make_skill(tree / "shown", skill_md("shown"));
  // A link with an ordinary name to a hidden directory of the tree.
  fs::create_directory_symlink(tree / ".hidden", tree / "visible-link");

  // Project mode enters hidden directories but not ignored content ones.
  auto project = scan_directory(tree, kProject, std::nullopt);
  EXPECT_EQ(names(project.skills), (std::vector<std::string>{"h", "shown"}));
  EXPECT_TRUE(project.issues.empty());

  // Agent mode enters ignored names but no hidden directory, also not
  // through a link whose own name is ordinary.
  auto agent = scan_directory(tree, kClaude, std::nullopt);
  EXPECT_EQ(names(agent.skills), (std::vector<std::string>{"b", "n", "shown"}));
}

TEST_F(SkillReaderTest, AgentModeLinksIntoTheLibraryAndTheForeignStore) {
  const fs::path agent = tree / "skills";
  make_skill(agent / "own", skill_md("own"));
  // A library entity linked into the agent directory, and a library
  // directory holding a nested skill one level down.
  make_skill(library / "entity", "plain text, no front matter");
  make_skill(library / "group" / "nested", skill_md("nested"));
  fs::create_directory_symlink(library / "entity", agent / "linked");
  fs::create_directory_symlink(library / "group", agent / "group-link");
  // A link into the other manager's store, and one elsewhere.
  const fs::path store = home.home() / ".skills-manager" / "skills";
  make_skill(store / "foreign", skill_md("foreign"));
  fs::create_directory_symlink(store / "foreign", agent / "foreign-link");
  make_skill(home.root() / "elsewhere" / "far", skill_md("far"));
  fs::create_directory_symlink(home.root() / "elsewhere" / "far", agent / "far-link");

  auto scan = scan_directory(agent, kClaude, library);
  ASSERT_EQ(scan.skills.size(), 4u);
  const fs::path agent_c = real_path(agent);
  // Sorted by name: "entity" (named after the target), "foreign", "nested", "own".
  EXPECT_EQ(names(scan.skills), (std::vector<std::string>{"entity", "foreign", "nested", "own"}));
  const records::SkillEntry& linked = scan.skills[0];
  EXPECT_EQ(linked.path, (agent_c / "linked").string());
  EXPECT_EQ(linked.library_link, real_path(library / "entity").string());
  EXPECT_EQ(linked.foreign_store, std::nullopt);
  EXPECT_EQ(linked.source, records::SkillSource::ToolInstalled);
  EXPECT_EQ(linked.agent_tool_type, "claude-code");
  EXPECT_EQ(linked.project_root, std::nullopt);

  const records::SkillEntry& foreign = scan.skills[1];
  EXPECT_EQ(foreign.path, (agent_c / "foreign-link").string());
  EXPECT_EQ(foreign.foreign_store, ".skills-manager");
  EXPECT_EQ(foreign.library_link, std::nullopt);

  const records::SkillEntry& nested = scan.skills[2];
  EXPECT_EQ(nested.path, (agent_c / "group-link" / "nested").string());
  EXPECT_EQ(nested.library_link, std::nullopt);
  EXPECT_EQ(nested.foreign_store, std::nullopt);

  ASSERT_EQ(scan.issues.size(), 1u);
  EXPECT_EQ(scan.issues[0].path, (agent_c / "far-link").string());
  EXPECT_EQ(scan.issues[0].code, "link_outside_root");
  EXPECT_EQ(scan.issues[0].message, "符号链接指向扫描根目录外部，已跳过");

  // Without a library root the library link is outside too; the issues of
  // scan_skill_directories are dropped altogether.
  auto no_library = scan_directory(agent, kClaude, std::nullopt);
  EXPECT_EQ(names(no_library.skills), (std::vector<std::string>{"foreign", "own"}));
  EXPECT_EQ(codes(no_library.issues), (std::vector<std::string>(3, "link_outside_root")));
  auto dirs = scan_skill_directories({agent.string(), agent.string()}, "claude-code", library);
  EXPECT_EQ(dirs.size(), 8u);  // each directory's skills, no de-duplication
}

TEST_F(SkillReaderTest, ProjectModeNeverFollowsLinksOut) {
  make_skill(library / "entity", skill_md("entity"));
  fs::create_directories(tree / "out");
  fs::create_directory_symlink(library / "entity", tree / "out" / "to-library");
  auto out = scan_directory(tree / "out", kProject, library);
  EXPECT_TRUE(out.skills.empty());
  EXPECT_EQ(codes(out.issues), std::vector<std::string>{"link_outside_root"});

  // A link inside the tree back to the root walks the root's entries again
  // without reporting a skill twice.
  make_skill(tree / "loop" / "a", skill_md("a"));
  fs::create_directory_symlink(tree / "loop", tree / "loop" / "again");
  auto loop = scan_directory(tree / "loop", kProject, library);
  EXPECT_EQ(names(loop.skills), std::vector<std::string>{"a"});
  EXPECT_TRUE(loop.issues.empty());
}

TEST_F(SkillReaderTest, SortByNameThenPathAsBytes) {
  make_skill(tree / "z", skill_md("same"));
  make_skill(tree / "b", skill_md("same"));
  make_skill(tree / "c", skill_md("alpha"));
  make_skill(tree / "d", skill_md("Alpha"));
  make_skill(tree / "e", skill_md("alpha-x"));
  auto scan = scan_directory(tree, kProject, std::nullopt);
  EXPECT_EQ(names(scan.skills),
            (std::vector<std::string>{"Alpha", "alpha", "alpha-x", "same", "same"}));
  EXPECT_EQ(scan.skills[3].path, real_path(tree / "b").string());
  EXPECT_EQ(scan.skills[4].path, real_path(tree / "z").string());
}

TEST_F(SkillReaderTest, DirectoryTimestamps) {
  auto [c0, m0] = directory_timestamps(tree / "missing");
  EXPECT_EQ(c0, std::nullopt);
  EXPECT_EQ(m0, std::nullopt);

  const fs::path dir = tree / "skill";
  fs::create_directories(dir);
  auto set_mtime = [](const fs::path& p, std::int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 500000000}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  set_mtime(dir, 1'000'000);
  auto [c1, m1] = directory_timestamps(dir);
  EXPECT_EQ(m1, 1'000'000'500u);  // an empty directory: its own time

  // A deeper file counts; its directory's own time does not; artifacts and
  // ignored content directories do not; a link counts with its target's.
  write_file(dir / "a" / "file.txt", "x");
  write_file(dir / "a" / ".DS_Store", "x");
  write_file(dir / "node_modules" / "dep.js", "x");
  write_file(home.root() / "target.txt", "x");
  fs::create_symlink(home.root() / "target.txt", dir / "link");
  set_mtime(dir / "a" / "file.txt", 2'000'000);
  set_mtime(dir / "a" / ".DS_Store", 9'000'000);
  set_mtime(dir / "node_modules" / "dep.js", 9'000'000);
  set_mtime(dir / "a", 8'000'000);
  set_mtime(home.root() / "target.txt", 3'000'000);
  set_mtime(dir, 1'000'000);
  auto [c2, m2] = directory_timestamps(dir);
  EXPECT_EQ(m2, 3'000'000'500u);
  EXPECT_EQ(c1, c2);  // the birth time stays, where the file system has one
}

}  // namespace
}  // namespace tarnix::adapters::skill_reader
