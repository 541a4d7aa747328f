/*
 * Exercises deployment of a library entity, a directory with two files, into an agent's skills
 * directory as a symbolic link or as a copy. The fixture builds a fresh tree with an empty slot,
 * and each test fills that slot, calls a deploy function and compares tree snapshots, stored link
 * texts and hidden working entries. Two file systems stand in for trouble: one refuses every link,
 * the other injects a failure at a chosen change and can be stacked on the first. One helper
 * repeats a deployment with the failure moved forward step by step, resetting the agent directory
 * between runs.
 */
#include "library/deploy/deploy.h"

#include <gtest/gtest.h>
#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/failing_fs.h"
#include "support/failure.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::library::deploy {
namespace {

namespace fs = std::filesystem;
using fs_seam::FailingFs;
using fs_seam::real_fs;
using guard::ReplacePolicy;
using records::DeploymentMode;
using testing::hidden_working_entries;
using testing::read_text;
using testing::tree_snapshot;
using testing::write_text;

// The real file system on which no symbolic link can be made, as on a
// volume without link support.
class NoLinkFs final : public fs_seam::FileSystem {
 public:
  using Path = fs_seam::Path;
  Result<fs_seam::FileStatus> lstat(const Path& p) override { return real().lstat(p); }
  Result<fs_seam::FileStatus> stat(const Path& p) override { return real().stat(p); }
  Result<Path> read_link(const Path& p) override { return real().read_link(p); }
  // The error carries a full message and a bare detail. The bare detail is what ends up behind
  // "symlink_failed: " in the fallback reason, so it must stay equal to kLinkRefused.
  Result<void> symlink(const Path& target, const Path& link) override {
    return IoErr(EPERM,
                 "symlink " + target.string() + " -> " + link.string() +
                     ": Operation not permitted (os error 1)",
                 "Operation not permitted (os error 1)");
  }
  Result<void> rename(const Path& a, const Path& b) override { return real().rename(a, b); }
  Result<void> remove(const Path& p) override { return real().remove(p); }
  Result<void> remove_all(const Path& p) override { return real().remove_all(p); }
  Result<void> create_dir(const Path& p) override { return real().create_dir(p); }
  Result<void> create_dirs(const Path& p) override { return real().create_dirs(p); }
  Result<void> write_file(const Path& p, std::string_view b) override {
    return real().write_file(p, b);
  }
  Result<std::string> read_file(const Path& p) override { return real().read_file(p); }
  Result<void> copy_file(const Path& a, const Path& b) override { return real().copy_file(a, b); }
  Result<void> chmod(const Path& p, std::uint32_t m) override { return real().chmod(p, m); }
  Result<Path> canonicalize(const Path& p) override { return real().canonicalize(p); }
  Result<std::vector<fs_seam::DirEntry>> list_dir(const Path& p) override {
    return real().list_dir(p);
  }

 private:
  // Every other operation forwards here, so removals, renames and copies really happen on disk and
  // the tests can inspect them with std::filesystem.
  static fs_seam::FileSystem& real() { return real_fs(); }
};

constexpr const char* kLinkRefused = "Operation not permitted (os error 1)";

// Under base() lie library/foo (the entity), agent/skills (the parent of the slot) and elsewhere
// (where a foreign link points). The slot agent/skills/foo starts out absent, and a test that
// needs an old target creates it first.
class DeployFs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before a deployment runs, because replaced content is expected under this
    // directory's Trash. As it lies outside base(), trashed files do not show up in state().
    env_.set("XDG_DATA_HOME", data_.path().string());
    write_text(entity() / "SKILL.md", "# foo");
    write_text(entity() / "refs" / "r.md", "ref");
    fs::create_directories(skills());
    // Exists so that a foreign link resolves to a real directory, and a deployment that followed
    // the link would have something to damage.
    fs::create_directories(base() / "elsewhere");
  }
  fs::path base() const { return temp_.path(); }
  fs::path entity() const { return base() / "library" / "foo"; }
  fs::path skills() const { return base() / "agent" / "skills"; }
  fs::path target() const { return skills() / "foo"; }
  // The old content of a target: a real directory with a file of its own.
  void old_dir() const { write_text(target() / "mine.md", "mine"); }
  void old_foreign_link() const { fs::create_directory_symlink(base() / "elsewhere", target()); }
  // Covers the entity and elsewhere as well as the slot, so an equal snapshot also proves that the
  // source was left alone.
  std::string state() const { return tree_snapshot(base()); }

  testing::TempDir temp_;
  // What goes to the Trash lands in a trash of its own, outside the tree.
  testing::TempDir data_;
  testing::EnvGuard env_;
};

TEST_F(DeployFs, LinkOntoAnEmptySlotStoresTheEntityPathAsGiven) {
  // The last argument says whether a copy may be made when linking fails. With false, a success
  // has to be a link.
  const auto made = deploy_link(entity(), skills(), "foo", false);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->target, target());
  EXPECT_EQ(made->mode, DeploymentMode::Symlink);
  // read_symlink returns the stored text without resolving it, so this fails if the path were made
  // canonical or relative first.
  EXPECT_EQ(fs::read_symlink(target()), entity());

  // Again onto the link that already points there: re-created.
  const auto again =
      deploy_link_detailed(entity(), skills(), "foo", false, ReplacePolicy::strict());
  ASSERT_TRUE(again) << again.error();
  // Comparing the whole outcome also pins the empty fallback reason: a link that worked reports
  // none.
  EXPECT_EQ(*again, (LinkDeployOutcome{target(), DeploymentMode::Symlink, std::nullopt}));
  EXPECT_EQ(fs::read_symlink(target()), entity());
  EXPECT_TRUE(hidden_working_entries(skills()).empty());
}

TEST_F(DeployFs, RefusalsChangeNothing) {
  old_foreign_link();
  const std::string before = state();
  // Permission to fall back to a copy does not extend to replacing a link that points somewhere
  // else.
  const auto foreign = deploy_link(entity(), skills(), "foo", true);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().code(), ErrorCode::TargetForeignLink);
  // Here the entity itself is the parent, so the target would be library/foo/sub. Even Force does
  // not lift this refusal, since the source would then contain its own deployment.
  const auto nested = deploy_link_detailed(entity(), entity(), "sub", true, ReplacePolicy::force());
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().text(), "目标 " + (entity() / "sub").string() + " 位于源 " +
                                       entity().string() + " 内部，拒绝操作以避免无限递归");
  // One snapshot taken before both calls is enough, because neither may change anything.
  EXPECT_EQ(state(), before);
}

TEST_F(DeployFs, ForeignLinkIsReplacedUnderRecordedSymlink) {
  old_foreign_link();
  // The same foreign link that is refused by default may go once the policy says a symlink was
  // recorded for this slot.
  const auto made = deploy_link_detailed(entity(), skills(), "foo", false,
                                         ReplacePolicy::recorded(DeploymentMode::Symlink));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(fs::read_symlink(target()), entity());
  EXPECT_TRUE(fs::is_directory(base() / "elsewhere"));  // only the link was replaced
  EXPECT_TRUE(hidden_working_entries(skills()).empty());
}

TEST_F(DeployFs, FailedLinkFallsBackToACopy) {
  old_dir();
  NoLinkFs no_links;
  const auto made =
      deploy_link_detailed(entity(), skills(), "foo", true, ReplacePolicy::adopt(), no_links);
  ASSERT_TRUE(made) << made.error();
  // A copy reports its path under the canonical parent, while a link reports the target as given.
  // The two differ when the temporary directory is itself reached through a link.
  EXPECT_EQ(made->target, fs::canonical(skills()) / "foo");
  EXPECT_EQ(made->mode, DeploymentMode::Copy);
  EXPECT_EQ(made->fallback_reason, std::string("symlink_failed: ") + kLinkRefused);
  // Equality with the entity means mine.md is gone from the slot: the copy replaces the old
  // directory and does not merge into it.
  EXPECT_EQ(tree_snapshot(target()), tree_snapshot(entity()));
  EXPECT_TRUE(hidden_working_entries(skills()).empty());
}

TEST_F(DeployFs, FailedLinkWithoutFallbackPutsTheOldTargetBack) {
  old_dir();
  const std::string before = state();
  NoLinkFs no_links;
  // Differs from the fallback case in the false alone. The old directory may have been moved aside
  // by the time the link fails, so the snapshot has to match again afterwards.
  const auto made =
      deploy_link_detailed(entity(), skills(), "foo", false, ReplacePolicy::adopt(), no_links);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code(), ErrorCode::SymlinkDeployFailed);
  EXPECT_EQ(state(), before);
}

// A regular file under Force goes to the Trash and the link takes its
// place; when no link can be made it comes back, or the copy takes the slot
// and the file still goes to the Trash.
TEST_F(DeployFs, RealFileUnderForceGoesToTheTrashAndTheSlotIsLinked) {
  // The entry in the Trash keeps the last component of the target, foo, as its name.
  const fs::path trashed = data_.path() / "Trash" / "files" / "foo";
  write_text(target(), "a real file");
  NoLinkFs no_links;
  const auto refused =
      deploy_link_detailed(entity(), skills(), "foo", false, ReplacePolicy::force(), no_links);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::SymlinkDeployFailed);
  EXPECT_EQ(read_text(target()), "a real file");
  // Searched from base() and not just skills(), so a working entry left anywhere in the tree is
  // found.
  EXPECT_EQ(hidden_working_entries(base()), std::vector<std::string>{});

  // Starts from the file the refused run put back, so this call also shows that the slot is still
  // usable after a rollback.
  const auto copied =
      deploy_link_detailed(entity(), skills(), "foo", true, ReplacePolicy::force(), no_links);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->mode, DeploymentMode::Copy);
  EXPECT_EQ(read_text(target() / "refs" / "r.md"), "ref");
  EXPECT_EQ(read_text(trashed), "a real file");

  // The slot now holds the copied directory, which has to go before a regular file can be written
  // there. Emptying the Trash as well ensures that the text read from it below comes from the
  // third run.
  fs::remove_all(target());
  fs::remove_all(data_.path() / "Trash");
  write_text(target(), "another file");
  const auto linked =
      deploy_link_detailed(entity(), skills(), "foo", false, ReplacePolicy::force());
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->mode, DeploymentMode::Symlink);
  EXPECT_EQ(linked->fallback_reason, std::nullopt);
  EXPECT_EQ(fs::read_symlink(target()), entity());
  EXPECT_EQ(read_text(trashed), "another file");
  EXPECT_EQ(hidden_working_entries(base()), std::vector<std::string>{});
}

// Runs `deploy` with a failure injected at every change in turn. Each
// failed run leaves the trees exactly as before, with no hidden working
// entry, unless its text names a rollback step that failed (then the old
// content must still be kept whole in one hidden entry). A run can
// still succeed when the failure hit a step it recovers from (a link that
// falls back to a copy) or the clean-up after success, which leaves at most
// the old target behind in one hidden entry.
template <class Deploy, class Setup>
void expect_nothing_lost(const fs::path& base, Setup setup, Deploy deploy) {
  // setup must build the same tree each time it is called. It runs once here for the reference
  // snapshots and again after each injected failure.
  setup();
  const std::string before = tree_snapshot(base);
  const std::string old_target = tree_snapshot(base / "agent" / "skills" / "foo");
  // deploy(n) returns the result and whether a failure was injected. If a deployment makes five
  // changes, n from 1 to 5 each hit one, and n = 6 hits none, must succeed and ends the loop. The
  // number of steps therefore need not be known here.
  for (std::size_t n = 1;; ++n) {
    const auto outcome = deploy(n);
    if (!outcome.second) {
      ASSERT_TRUE(outcome.first) << outcome.first.error();
      break;
    }
    // Taken before the reset below, which would wipe the evidence.
    const auto left = hidden_working_entries(base);
    if (outcome.first) {
      EXPECT_LE(left.size(), 1u) << "failure " << n;
    } else if (outcome.first.error().text().find("无法恢复快照") != std::string::npos ||
               outcome.first.error().text().find("原快照保留") != std::string::npos) {
      // Has to be an ASSERT, since left[0] is read next.
      ASSERT_EQ(left.size(), 1u) << "failure " << n << ": " << outcome.first.error();
      if (outcome.first.error().text().find("无法恢复快照") != std::string::npos) {
        // The error must name the entry so that a user can find the kept content. Entries are
        // relative to base: for agent/skills/.tarnix-rehome-1 the last slash is at 12, and the
        // text from 13 on, .tarnix-rehome-1, is looked up in the message.
        EXPECT_NE(outcome.first.error().text().find(left[0].substr(left[0].rfind('/') + 1)),
                  std::string::npos)
            << outcome.first.error();
      }
      EXPECT_EQ(tree_snapshot(base / left[0]), old_target)
          << "the old content is kept whole: " << outcome.first.error();
    } else {
      // An error that mentions no failed rollback promises a full restore, so the whole tree is
      // compared and not just the slot.
      EXPECT_EQ(tree_snapshot(base), before) << "failure " << n << ": " << outcome.first.error();
      EXPECT_TRUE(left.empty()) << n;
    }
    // Only the agent directory is rebuilt. The library is left as the run left it, so the
    // comparison after setup also catches a run that damaged the entity, even one that reported
    // success.
    fs::remove_all(base / "agent");
    fs::create_directories(base / "agent" / "skills");
    setup();
    ASSERT_EQ(tree_snapshot(base), before);
  }
}

TEST_F(DeployFs, LinkDeploymentWithCopyFallbackLosesNothingWhereverItFails) {
  expect_nothing_lost(
      base(), [&] { old_dir(); },
      [&](std::size_t n) {
        // Both are made anew for each run, so counting starts again at the first change. With
        // links refused underneath, a run that gets as far as linking has to take the copy path,
        // and that path's steps are hit too.
        NoLinkFs no_links;
        FailingFs failing(no_links);
        failing.fail_at(n);
        auto result =
            deploy_link_detailed(entity(), skills(), "foo", true, ReplacePolicy::adopt(), failing);
        // A success despite an injected failure still has to deliver the new content, not the old
        // directory.
        if (result) {
          EXPECT_EQ(read_text(target() / "SKILL.md"), "# foo");
        }
        return std::make_pair(std::move(result), failing.injected());
      });
}

TEST_F(DeployFs, LinkDeploymentOverAForeignLinkLosesNothingWhereverItFails) {
  expect_nothing_lost(
      base(), [&] { old_foreign_link(); },
      [&](std::size_t n) {
        // Works on the real file system, where links can be made, and with no copy fallback. A
        // success can therefore only mean a link to the entity.
        FailingFs failing(real_fs());
        failing.fail_at(n);
        auto result =
            deploy_link_detailed(entity(), skills(), "foo", false,
                                 ReplacePolicy::recorded(DeploymentMode::Symlink), failing);
        if (result) {
          EXPECT_EQ(fs::read_symlink(target()), entity());
        }
        return std::make_pair(std::move(result), failing.injected());
      });
}

TEST_F(DeployFs, CopyRefreshLosesNothingWhereverItFails) {
  // extra.md has no counterpart in the entity. A refresh that merely overwrote matching files
  // would leave it behind and fail the snapshot comparison below.
  const auto setup = [&] {
    write_text(target() / "SKILL.md", "# old copy");
    write_text(target() / "extra.md", "local");
  };
  expect_nothing_lost(base(), setup, [&](std::size_t n) {
    FailingFs failing(real_fs());
    failing.fail_at(n);
    auto result = deploy_copy_from_library(entity(), skills(), "foo", failing);
    if (result) {
      EXPECT_EQ(tree_snapshot(target()), tree_snapshot(entity()));
    }
    return std::make_pair(std::move(result), failing.injected());
  });
}

TEST_F(DeployFs, CopyIntoAMissingParentOrIntoTheEntity) {
  const auto made =
      deploy_copy_from_library(entity(), base() / "proj" / ".agents" / "skills", "foo");
  ASSERT_TRUE(made) << made.error();
  // canonical needs an existing path, so this also shows that the missing parents
  // proj/.agents/skills were created.
  EXPECT_EQ(*made, fs::canonical(base() / "proj" / ".agents" / "skills") / "foo");
  EXPECT_EQ(read_text(*made / "refs" / "r.md"), "ref");

  // The parent is a real subdirectory of the entity, so the copy would land inside the tree being
  // copied. The message shows the target with its canonical parent but the source as given.
  const fs::path inside = entity() / "refs";
  const auto nested = deploy_copy_from_library(entity(), inside, "foo");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().text(), "目标 " + (fs::canonical(inside) / "foo").string() + " 位于源 " +
                                       entity().string() + " 内部，拒绝操作以避免无限递归");
  EXPECT_FALSE(fs::exists(inside / "foo"));
}

// Holds copies of what the commit callback received, so that the values can be checked after
// replace_link_with has returned.
struct Committed {
  fs::path target;
  DeploymentMode mode;
  std::optional<std::string> reason;
};

TEST_F(DeployFs, ReplaceLinkWithCommitsThenDiscardsTheOldTarget) {
  old_dir();
  std::optional<Committed> seen;
  // The order under test is: move the old target aside, put the link in place, commit, then
  // discard the old target. The callback looks at the state in the middle.
  const auto result = replace_link_with(
      entity(), target(), true, ReplacePolicy::adopt(),
      [&](const fs::path& t, DeploymentMode m, const std::optional<std::string>& r) -> Result<int> {
        seen = Committed{t, m, r};
        EXPECT_EQ(fs::read_symlink(target()), entity());  // in place while committing
        // The old directory must still exist under a hidden name at this point, otherwise a
        // failing commit would have nothing to go back to.
        EXPECT_EQ(hidden_working_entries(skills()).size(), 1u);
        return 42;
      });
  ASSERT_TRUE(result) << result.error();
  // The value returned by the callback is handed through to the caller.
  EXPECT_EQ(*result, 42);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, target());
  EXPECT_EQ(seen->mode, DeploymentMode::Symlink);
  EXPECT_EQ(seen->reason, std::nullopt);
  EXPECT_TRUE(hidden_working_entries(skills()).empty());
  // The old directory held a file of the user's: it is in the Trash.
  EXPECT_EQ(read_text(data_.path() / "Trash" / "files" / "foo" / "mine.md"), "mine");
}

TEST_F(DeployFs, ReplaceLinkWithPutsTheOldTargetBackWhenTheCommitFails) {
  old_dir();
  const std::string before = state();
  // The link is already in place when the callback fails, so it has to be taken away again and the
  // old directory moved back. The callback's error text arrives unchanged.
  const auto result = replace_link_with(
      entity(), target(), true, ReplacePolicy::adopt(),
      [](const fs::path&, DeploymentMode, const std::optional<std::string>&) -> Result<void> {
        return Err("UNIQUE constraint failed: skill_deployments.target_path");
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "UNIQUE constraint failed: skill_deployments.target_path");
  EXPECT_EQ(state(), before);
}

TEST_F(DeployFs, ReplaceLinkWithChecksTheTargetFirst) {
  old_dir();
  const std::string before = state();
  bool committed = false;
  const auto commit = [&](const fs::path&, DeploymentMode,
                          const std::optional<std::string>&) -> Result<void> {
    committed = true;
    return Ok();
  };
  // A real directory is refused under the strict policy, before the callback is reached.
  EXPECT_EQ(
      tarnix::testing::failure(
          replace_link_with(entity(), target(), true, ReplacePolicy::strict(), commit).error()),
      "targetRealDir");
  // Force is used for both path checks so that the policy cannot be the reason for the refusal.
  EXPECT_EQ(replace_link_with(entity(), "/", true, ReplacePolicy::force(), commit).error().text(),
            "部署目标缺少父目录");
  // For std::filesystem the last component here is "..", not empty, so a test for an empty file
  // name alone would let it through.
  EXPECT_EQ(replace_link_with(entity(), skills() / "..", true, ReplacePolicy::force(), commit)
                .error()
                .text(),
            "部署目标缺少目录名");
  EXPECT_FALSE(committed);
  EXPECT_EQ(state(), before);
}

TEST_F(DeployFs, ReplaceLinkWithSucceedsWhenOnlyTheDiscardFails) {
  old_dir();
  // Linking without a fallback writes no file of its own, so counting WriteFile changes alone
  // reaches the discard step without depending on how many renames come before it.
  FailingFs failing(real_fs());
  // The first file written is the Trash's record of the old target.
  failing.fail_at(1, fs_seam::Mutation::WriteFile);
  const auto result = replace_link_with(
      entity(), target(), false, ReplacePolicy::adopt(),
      [](const fs::path&, DeploymentMode, const std::optional<std::string>&) -> Result<void> {
        return Ok();
      },
      failing);
  // Without this, a run in which the failure never fired would be mistaken for one that recovered
  // from it.
  ASSERT_TRUE(failing.injected());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(fs::read_symlink(target()), entity());
  const auto left = hidden_working_entries(skills());
  ASSERT_EQ(left.size(), 1u);
  // The commit has succeeded, so the link stays and the old directory remains under its working
  // name with its content intact.
  EXPECT_TRUE(left[0].starts_with(".tarnix-rehome-")) << left[0];
  EXPECT_EQ(read_text(skills() / left[0] / "mine.md"), "mine");
}

TEST_F(DeployFs, ReplaceLinkWithLosesNothingWhereverItFails) {
  for (const bool commit_ok : {true, false}) {
    SCOPED_TRACE(commit_ok ? "commit succeeds" : "commit fails");
    // The helper leaves its loop without a reset after the last run, so the slot still holds the
    // deployed copy from the first round. Without clearing it, old_dir would add mine.md to that
    // copy and the second round would start from a different tree.
    fs::remove_all(skills());
    fs::create_directories(skills());
    expect_nothing_lost(
        base(), [&] { old_dir(); },
        [&](std::size_t n) {
          NoLinkFs no_links;
          FailingFs failing(no_links);
          failing.fail_at(n);
          auto result = replace_link_with(
              entity(), target(), true, ReplacePolicy::adopt(),
              [&](const fs::path&, DeploymentMode mode,
                  const std::optional<std::string>& reason) -> Result<void> {
                // Links are refused throughout, so whenever the callback runs the slot was filled
                // by the copy fallback.
                EXPECT_EQ(mode, DeploymentMode::Copy);
                EXPECT_TRUE(reason && reason->starts_with("symlink_failed: "));
                if (!commit_ok) return Err("commit failed");
                return Ok();
              },
              failing);
          // With a failing commit no run can succeed, yet the helper ends its loop on a run that
          // had no injection and did succeed. The restored state is checked here, and a success is
          // then reported in its place.
          if (!failing.injected() && !commit_ok) {
            // Nothing injected, the commit's own failure: compare with the start.
            EXPECT_EQ(result.error().text(), "commit failed");
            EXPECT_EQ(read_text(target() / "mine.md"), "mine");
            EXPECT_TRUE(hidden_working_entries(base()).empty());
            return std::make_pair(Result<void>(), false);
          }
          if (result) {
            EXPECT_EQ(read_text(target() / "SKILL.md"), "# foo");
          }
          return std::make_pair(std::move(result), failing.injected());
        });
  }
}

}  // namespace
}  // namespace tarnix::library::deploy
