// The file-system work of the uninstall command on real directories and
// links, with failures injected through the file-system seam.
#include <sys/stat.h>
#include <cerrno>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "library/skills.h"
#include "support/failing_fs.h"
#include "support/failure.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/uuid.h"

namespace tarnix::library::skills {
namespace {

namespace fs = std::filesystem;

// Makes the missing parents first, so a fixture can name a deep path in one call. The temporary
// stream is flushed and closed at the end of its statement, so the bytes are there when the
// function returns.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Asks about the entry itself. fs::exists would follow a link and call a dangling one absent,
// which would hide a link that was not removed.
bool present(const fs::path& path) {
  return fs::symlink_status(path).type() != fs::file_type::not_found;
}

// Names of the entries of `dir` that are staged removals.
std::vector<std::string> staged_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // An entry keeps this prefix from its move until it is deleted or put back, so a finding after
    // a call means work left over.
    if (name.starts_with(".tarnix-uninstall-")) out.push_back(name);
  }
  return out;
}

// Sets up one agent directory with each kind of entry an uninstall can meet: two real skills, a
// link to a skill outside it, a dangling link and a plain file. A project with a single skill
// stands beside it.
class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(agent_skills / "alpha/SKILL.md", "alpha");
    write_file(agent_skills / "keep/SKILL.md", "keep");
    write_file(library / "entity/SKILL.md", "entity");
    fs::create_directory_symlink(library / "entity", agent_skills / "linked");
    fs::create_directory_symlink(tmp / "gone", agent_skills / "dangling");
    write_file(project / "README.md", "project");
    write_file(project / ".agents/skills/only/SKILL.md", "only");
    write_file(agent_skills / "file.md", "not a skill");
  }

  // Names the agent directory as the one protected root, with a trailing separator. `allowed`
  // stands for the paths a scan has found; anything else is refused. Passing another file system
  // injects failures.
  Result<std::vector<std::string>> run(const std::vector<std::string>& paths,
                                       const std::vector<std::string>& allowed,
                                       fs_seam::FileSystem& fs = fs_seam::real_fs()) {
    return uninstall_skills_inner(paths, allowed, {agent_skills.string() + "/"}, fs);
  }

  std::string p(const fs::path& path) const { return path.string(); }

  // Has to stay the first member: the paths below are built from it, and members are initialised
  // in the order of their declaration.
  tarnix::testing::TempDir tmp;
  fs::path agent_skills = tmp / "home/.claude/skills";
  fs::path library = tmp / "library";
  fs::path project = tmp / "project";
};

TEST_F(Uninstall, RefusesBeforeChangingAnything) {
  const std::string alpha = p(agent_skills / "alpha");
  struct Case {
    std::vector<std::string> paths, allowed;
    std::string error;
  };
  // The last two cases put the valid alpha before the bad path. An uninstall that checked and
  // moved one path at a time would already have moved alpha when it reached the error. The case
  // with the added slash shows that a path must match the allowed text exactly, even where it
  // names the same directory.
  const std::vector<Case> cases = {
      {{}, {alpha}, "没有可删除的技能目录"},
      {{alpha, alpha}, {alpha}, "卸载路径重复：" + alpha},
      {{alpha}, {}, "uninstallNotScanned{path=" + alpha + "}"},
      {{alpha + "/"}, {alpha}, "uninstallNotScanned{path=" + alpha + "/}"},
      {{alpha, p(agent_skills / "missing")},
       {alpha, p(agent_skills / "missing")},
       "uninstallDirMissing{path=" + p(agent_skills / "missing") + "}"},
      {{alpha, p(agent_skills / "file.md")},
       {alpha, p(agent_skills / "file.md")},
       "uninstallNotSkillDir{path=" + p(agent_skills / "file.md") + "}"},
  };
  for (const auto& c : cases) {
    auto result = run(c.paths, c.allowed);
    ASSERT_FALSE(result);
    EXPECT_EQ(tarnix::testing::failure(result.error()), c.error);
    EXPECT_TRUE(fs::exists(agent_skills / "alpha/SKILL.md"));
    // The skill in place is not enough: no staged entry may have been left either.
    EXPECT_TRUE(staged_in(agent_skills).empty());
  }
}

TEST_F(Uninstall, RemovesDirectoriesAndLinksButNeverLinkTargets) {
  const std::vector<std::string> paths = {p(agent_skills / "alpha"), p(agent_skills / "linked"),
                                          p(agent_skills / "dangling")};
  // The links go in under their own paths, so what has to disappear is the link, while the entity
  // behind it stays in the library.
  auto result = run(paths, paths);
  ASSERT_TRUE(result) << result.error();
  // The answer repeats the given paths in the given order.
  EXPECT_EQ(*result, paths);
  for (const auto& path : paths) EXPECT_FALSE(present(path)) << path;
  EXPECT_TRUE(fs::exists(library / "entity/SKILL.md"));
  EXPECT_TRUE(fs::exists(agent_skills / "keep/SKILL.md"));
  EXPECT_TRUE(staged_in(agent_skills).empty());
}

TEST_F(Uninstall, RemovesEmptyParentsUpToAProtectedRoot) {
  // A project's skills directory is no root: it and its empty parents go,
  // up to the first directory that is not empty.
  const std::string only = p(project / ".agents/skills/only");
  ASSERT_TRUE(run({only}, {only}));
  // With its one skill gone, skills is empty and is removed, then .agents. The climb stops at the
  // project, which still holds README.md.
  EXPECT_FALSE(fs::exists(project / ".agents"));
  EXPECT_TRUE(fs::exists(project / "README.md"));

  // An agent's skills directory stays even when it becomes empty; it was
  // given with a trailing separator and is reached here through a link.
  fs::create_directory_symlink(tmp / "home/.claude", tmp / "claude-link");
  // The root was given by its real path and these go through claude-link, so a comparison of plain
  // text would not recognise the protected directory.
  const std::vector<std::string> all = {
      p(tmp / "claude-link/skills/alpha"), p(tmp / "claude-link/skills/keep"),
      p(tmp / "claude-link/skills/linked"), p(tmp / "claude-link/skills/dangling")};
  // The plain file would keep the directory from becoming empty, and it would then survive for
  // that reason instead of for being a root.
  fs::remove(agent_skills / "file.md");
  ASSERT_TRUE(run(all, all));
  EXPECT_TRUE(fs::is_directory(agent_skills));
  EXPECT_TRUE(fs::is_empty(agent_skills));
}

TEST_F(Uninstall, AFailedMovePutsBackWhatWasMovedDanglingLinksIncluded) {
  const std::vector<std::string> paths = {p(agent_skills / "dangling"), p(agent_skills / "linked"),
                                          p(agent_skills / "alpha")};
  fs_seam::FailingFs failing(fs_seam::real_fs());
  // Each path is staged by one rename, so the third failure hits alpha after both links have been
  // moved. Those two then have to be renamed back.
  failing.fail_at(3, fs_seam::Mutation::Rename);
  auto result = run(paths, paths, failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "无法暂存待卸载技能目录 " + paths[2] + ": injected failure");
  EXPECT_TRUE(fs::is_symlink(agent_skills / "dangling"));
  // The link has to come back with the same target, although that target does not exist. A
  // rollback that looked for its entries with a call that follows links would think this one
  // missing.
  EXPECT_EQ(fs::read_symlink(agent_skills / "dangling"), tmp / "gone");
  EXPECT_TRUE(fs::is_symlink(agent_skills / "linked"));
  EXPECT_TRUE(fs::exists(agent_skills / "alpha/SKILL.md"));
  EXPECT_TRUE(staged_in(agent_skills).empty());
}

// Fails the Nth rename after running `before_failing`, passing every other
// call to the real file system.
class RenameSaboteur final : public fs_seam::FileSystem {
 public:
  // n counts from 1. The callback runs inside the failing rename, before the error is returned, so
  // the caller meets the changed disk as soon as it starts to roll back.
  RenameSaboteur(std::size_t n, std::function<void()> before_failing)
      : n_(n), before_failing_(std::move(before_failing)) {}
  Result<fs_seam::FileStatus> lstat(const fs_seam::Path& p) override { return real().lstat(p); }
  Result<fs_seam::FileStatus> stat(const fs_seam::Path& p) override { return real().stat(p); }
  Result<fs_seam::Path> read_link(const fs_seam::Path& p) override { return real().read_link(p); }
  Result<void> symlink(const fs_seam::Path& t, const fs_seam::Path& l) override {
    return real().symlink(t, l);
  }
  Result<void> rename(const fs_seam::Path& from, const fs_seam::Path& to) override {
    // Every rename is counted, those of a rollback too, but one number matches once. The renames
    // after it go through, so the rollback can do its work.
    if (++count_ == n_) {
      before_failing_();
      // Built like a real refusal, with the error number beside the full and the short text, so
      // code that looks at the number treats it as one.
      return IoErr(
          EACCES,
          "rename " + from.string() + " -> " + to.string() + ": Permission denied (os error 13)",
          "Permission denied (os error 13)");
    }
    return real().rename(from, to);
  }
  Result<void> remove(const fs_seam::Path& p) override { return real().remove(p); }
  Result<void> remove_all(const fs_seam::Path& p) override { return real().remove_all(p); }
  Result<void> create_dir(const fs_seam::Path& p) override { return real().create_dir(p); }
  Result<void> create_dirs(const fs_seam::Path& p) override { return real().create_dirs(p); }
  Result<void> write_file(const fs_seam::Path& p, std::string_view b) override {
    return real().write_file(p, b);
  }
  Result<std::string> read_file(const fs_seam::Path& p) override { return real().read_file(p); }
  Result<void> copy_file(const fs_seam::Path& f, const fs_seam::Path& t) override {
    return real().copy_file(f, t);
  }
  Result<void> chmod(const fs_seam::Path& p, std::uint32_t m) override {
    return real().chmod(p, m);
  }
  Result<fs_seam::Path> canonicalize(const fs_seam::Path& p) override {
    return real().canonicalize(p);
  }
  Result<std::vector<fs_seam::DirEntry>> list_dir(const fs_seam::Path& p) override {
    return real().list_dir(p);
  }

 private:
  static fs_seam::FileSystem& real() { return fs_seam::real_fs(); }
  std::size_t n_;
  std::size_t count_ = 0;
  std::function<void()> before_failing_;
};

TEST_F(Uninstall, PuttingBackNeverReplacesWhatNowTakesTheOriginalPlace) {
  // Alpha is staged by the first rename. The second, for keep, fails, and just before that a
  // dangling link takes alpha's old place.
  const std::vector<std::string> paths = {p(agent_skills / "alpha"), p(agent_skills / "keep")};
  // Something, even a dangling link, appeared where alpha was.
  RenameSaboteur saboteur(2, [&] { fs::create_symlink(tmp / "nothing", agent_skills / "alpha"); });
  auto result = run(paths, paths, saboteur);
  ASSERT_FALSE(result);
  // The incomplete rollback is what the caller gets to read, not the refused rename that began it,
  // because a skill now lies under another name.
  EXPECT_EQ(result.error().text(), "卸载回滚未完整恢复：原路径已被占用：" + paths[0]);
  // The newcomer is untouched, even though it points to nothing.
  EXPECT_EQ(fs::read_symlink(agent_skills / "alpha"), tmp / "nothing");
  // The moved skill is kept under its staged name, not deleted.
  const auto staged = staged_in(agent_skills);
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_TRUE(fs::exists(agent_skills / staged[0] / "SKILL.md"));
  // ".tarnix-uninstall-{uuid}-{name}": the name the start-up recovery knows.
  EXPECT_TRUE(uuid::is_uuid(staged[0].substr(18, 36)));
  // The prefix takes 18 characters and the uuid 36, so the rest starts at 18 + 36 = 54.
  EXPECT_EQ(staged[0].substr(54), "-alpha");
  // Its own rename was the one that failed, so it had not left its place.
  EXPECT_TRUE(fs::exists(agent_skills / "keep/SKILL.md"));
}

TEST_F(Uninstall, APermissionRefusalAsksToCloseTheIde) {
  // Leaves others the right to enter and read the temporary directory but not to change it, so the
  // unprivileged run can reach both skills.
  fs::permissions(tmp.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  // An ordinary user may move entries out of the first directory only.
  write_file(tmp / "open/one/SKILL.md", "one");
  write_file(tmp / "locked/two/SKILL.md", "two");
  // Moving an entry needs write permission on the directory that holds it. Here everybody has it;
  // locked keeps the mode it was created with.
  fs::permissions(tmp / "open", fs::perms::all);
  // The order matters: the first move succeeds and the second is refused, so the test covers a
  // rollback as well as the answer.
  const std::vector<std::string> paths = {p(tmp / "open/one"), p(tmp / "locked/two")};
  auto answer = tarnix::testing::run_unprivileged([&] {
    auto result = uninstall_skills_inner(paths, paths, {});
    // The outcome is turned into text inside the callable, since a string is what comes back from
    // the unprivileged run.
    return result ? std::string("removed") : std::string(tarnix::testing::failure(result.error()));
  });
  ASSERT_TRUE(answer);
  // A refused permission gets an answer of its own, unlike the injected failure above, which names
  // the path and the reason.
  EXPECT_EQ(*answer, "closeIdeFirst");
  EXPECT_TRUE(fs::exists(tmp / "open/one/SKILL.md"));
  EXPECT_TRUE(fs::exists(tmp / "locked/two/SKILL.md"));
  EXPECT_TRUE(staged_in(tmp / "open").empty());
}

TEST_F(Uninstall, AStagedEntryThatCannotBeDeletedStaysAndTheCallSucceeds) {
  const std::vector<std::string> paths = {p(agent_skills / "alpha"), p(agent_skills / "keep")};
  fs_seam::FailingFs failing(fs_seam::real_fs());
  // Deleting starts once every path has been moved, so this failure comes after the point where
  // the call could still be undone.
  failing.fail_at(1, fs_seam::Mutation::RemoveAll);
  auto result = run(paths, paths, failing);
  // Both skills have left their places, which is what the caller asked for, so a staged directory
  // that cannot be deleted is no error.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, paths);
  EXPECT_FALSE(present(agent_skills / "alpha"));
  EXPECT_FALSE(present(agent_skills / "keep"));
  const auto staged = staged_in(agent_skills);
  // One failed delete does not stop the other: of the two staged entries just one is left, still
  // with its content.
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_TRUE(fs::exists(agent_skills / staged[0] / "SKILL.md"));
}

TEST_F(Uninstall, APathWithoutParentIsRefused) {
  // The path is allowed, so the refusal comes from the missing parent. std::filesystem gives "/"
  // as the parent of "/", so a test for an empty parent path would not notice it.
  auto result = uninstall_skills_inner({"/"}, {"/"}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "技能目录缺少父目录：/");
}

TEST(NormalizePath, CanonicalWhenResolvableElseTrimmedText) {
  tarnix::testing::TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // The temporary directory may itself be reached through a link, so the expected value is
  // resolved too.
  const fs::path real = fs::canonical(tmp / "real");
  EXPECT_EQ(normalize_path((tmp / "link").string() + "/"), real);
  EXPECT_EQ(normalize_path((tmp / "real/../real").string()), real);
  // Nothing to resolve, so the text is kept and its trailing separators are cut, slashes and
  // backslashes alike.
  EXPECT_EQ(normalize_path((tmp / "missing").string() + "//\\"), tmp / "missing");
  // A relative path stays relative; it is not joined to the current directory.
  EXPECT_EQ(normalize_path("relative/missing\\"), fs::path("relative/missing"));
  // The byte 0xff is not valid UTF-8 and becomes U+FFFD, whose three bytes are EF BF BD. The final
  // slash is cut as above.
  EXPECT_EQ(normalize_path("/no\xff/such/"), fs::path("/no\xEF\xBF\xBD/such"));
}

}  // namespace
}  // namespace tarnix::library::skills
