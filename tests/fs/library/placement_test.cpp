#include "library/placement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "content/manifest.h"
#include "support/env_guard.h"
#include "support/failing_fs.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::library::placement {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::tree_snapshot;
using testing::write_text;

// An agent skills directory holding an old skill directory and an old link,
// and a project whose skills directory does not exist yet (the project root
// itself, empty, does).
class PlacementFs : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_DATA_HOME", data_.path().string());
    write_text(old_dir() / "SKILL.md", "old");
    fs::create_directory_symlink(temp_.path() / "elsewhere", old_link());
    fs::create_directories(temp_.path() / "project");
    before_ = tree_snapshot(temp_.path());
  }

  fs::path skills() const { return temp_.path() / "agent" / "skills"; }
  fs::path old_dir() const { return skills() / "foo"; }
  fs::path old_link() const { return skills() / "bar"; }
  fs::path project_skills() const { return temp_.path() / "project" / ".agents" / "skills"; }
  fs::path fresh() const { return project_skills() / "foo"; }

  // Runs the steps before the commit: directories, both old entries aside,
  // a new directory and a new link in their places and a new directory in
  // the project. Stops at the first failure.
  Result<void> place(PlacementWork& work, fs_seam::FileSystem& fs) {
    TARNIX_CHECK(make_missing_dirs(project_skills(), work, fs));
    TARNIX_CHECK(move_aside(old_dir(), work, fs));
    TARNIX_CHECK(move_aside(old_link(), work, fs));
    for (const auto& dir : {old_dir(), fresh()}) {
      TARNIX_CHECK(fs.create_dir(dir));
      work.placed.push_back(dir);
      TARNIX_CHECK(fs.write_file(dir / "SKILL.md", "new"));
    }
    TARNIX_CHECK(fs.symlink(temp_.path() / "library", old_link()));
    work.placed.push_back(old_link());
    return {};
  }

  // The old directory's content and the old link, each at its place or
  // still moved aside beside it.
  void expect_old_entries_kept() {
    auto find = [&](const fs::path& target, auto&& holds) {
      if (holds(target)) return true;
      for (const auto& aside : moved_aside_entries(target, fs_seam::real_fs())) {
        if (holds(aside)) return true;
      }
      return false;
    };
    EXPECT_TRUE(
        find(old_dir(), [](const fs::path& p) { return read_text(p / "SKILL.md") == "old"; }));
    EXPECT_TRUE(find(old_link(), [&](const fs::path& p) {
      return fs::is_symlink(p) && fs::read_symlink(p) == temp_.path() / "elsewhere";
    }));
  }

  testing::TempDir temp_;
  // What goes to the Trash lands in a trash of its own, outside the tree.
  testing::TempDir data_;
  testing::EnvGuard env_;
  std::string before_;
};

TEST_F(PlacementFs, UndoPutsBackWhatWasMovedAsideAndRemovesOnlyTheDirectoriesItMade) {
  PlacementWork work;
  ASSERT_TRUE(place(work, fs_seam::real_fs()));
  ASSERT_EQ(work.made_dirs,
            (std::vector<fs::path>{temp_.path() / "project" / ".agents", project_skills()}));
  ASSERT_EQ(work.aside.size(), 2u);

  undo_placement(work, fs_seam::real_fs());
  // The empty project root stood before and stays; everything else is as it was.
  EXPECT_EQ(tree_snapshot(temp_.path()), before_);
}

TEST_F(PlacementFs, FinishDiscardsWhatWasMovedAsideAndKeepsTheNewEntries) {
  PlacementWork work;
  ASSERT_TRUE(place(work, fs_seam::real_fs()));
  finish_placement(work, fs_seam::real_fs());

  EXPECT_EQ(read_text(old_dir() / "SKILL.md"), "new");
  EXPECT_EQ(read_text(fresh() / "SKILL.md"), "new");
  EXPECT_EQ(fs::read_symlink(old_link()), temp_.path() / "library");
  EXPECT_TRUE(testing::hidden_working_entries(temp_.path()).empty());
}

// Only what the library can write again is deleted: the old directory goes
// to the Trash unless its content is one the placement names, and a link
// is always deleted.
TEST_F(PlacementFs, FinishDeletesOnlyTheLibrarysOwnContentAndTrashesTheRest) {
  const std::string old_hash = content::build_manifest(old_dir())->content_hash;
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "the library's content" : "content the library cannot write again");
    for (const auto& dir : {skills(), temp_.path() / "project", data_.path() / "Trash"}) {
      fs::remove_all(dir);
    }
    SetUp();
    PlacementWork work;
    if (known) work.library_hashes.push_back(old_hash);
    ASSERT_TRUE(place(work, fs_seam::real_fs()));
    const auto trashed = finish_placement(work, fs_seam::real_fs());

    const fs::path in_trash = data_.path() / "Trash" / "files" / "foo";
    if (known) {
      EXPECT_TRUE(trashed.empty());
      EXPECT_FALSE(fs::exists(in_trash));
    } else {
      EXPECT_EQ(trashed, std::vector<fs::path>{in_trash});
      EXPECT_EQ(read_text(in_trash / "SKILL.md"), "old");
    }
    // The old link is deleted either way.
    EXPECT_FALSE(fs::exists(data_.path() / "Trash" / "files" / "bar"));
    EXPECT_TRUE(testing::hidden_working_entries(temp_.path()).empty());
  }
}

TEST_F(PlacementFs, AFailureAtEveryChangeLosesNothing) {
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failing change " + std::to_string(n));
    fs_seam::FailingFs fs(fs_seam::real_fs());
    fs.fail_at(n);
    PlacementWork work;
    const bool placed = static_cast<bool>(place(work, fs));
    const bool failed_before_commit = fs.injected();
    // The commit fails too: the placement is undone either way.
    undo_placement(work, fs);
    if (!fs.injected()) {
      ASSERT_TRUE(placed);
      EXPECT_EQ(tree_snapshot(temp_.path()), before_);
      break;
    }
    if (failed_before_commit) {
      // The undo itself ran without faults: everything is back.
      EXPECT_EQ(tree_snapshot(temp_.path()), before_);
    } else {
      expect_old_entries_kept();
    }
    // Reset the world for the next run.
    fs::remove_all(temp_.path());
    fs::create_directories(temp_.path());
    SetUp();
  }
}

// A journaled caller draws the hidden name first, records it, then moves:
// the entry must land under exactly the drawn name, which the start-up finds
// by its family (moved_aside_entries with the same prefix) and no other.
TEST_F(PlacementFs, AnEntryMovedAsAPreDrawnNameLandsThereAndIsFoundByItsFamily) {
  struct Case {
    const char* what;
    std::string_view prefix;
    bool into_backups;
  };
  for (const Case& c :
       {Case{"beside, uninstall family", deploy::kUninstallPrefix, false},
        Case{"beside, retire family", deploy::kRetirePrefix, false},
        Case{"into a missing backups directory", deploy::kLibraryRemovePrefix, true}}) {
    SCOPED_TRACE(c.what);
    const fs::path backups = temp_.path() / ".tarnix-backups";
    auto drawn = c.into_backups ? draw_aside_in(old_dir(), backups, c.prefix)
                                : draw_aside(old_dir(), c.prefix);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(drawn->original, old_dir());
    // Drawing touches nothing.
    EXPECT_EQ(tree_snapshot(temp_.path()), before_);

    auto moved = move_aside_as(*drawn, fs_seam::real_fs());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(*moved);
    EXPECT_FALSE(fs::exists(old_dir()));
    EXPECT_EQ(read_text(drawn->staged / "SKILL.md"), "old");
    if (!c.into_backups) {
      EXPECT_EQ(moved_aside_entries(old_dir(), fs_seam::real_fs(), c.prefix),
                std::vector<fs::path>{drawn->staged});
      EXPECT_TRUE(moved_aside_entries(old_dir(), fs_seam::real_fs()).empty());
    }

    put_back({*drawn}, fs_seam::real_fs());
    fs::remove_all(backups);
    EXPECT_EQ(tree_snapshot(temp_.path()), before_);
  }

  // Nothing at the target: nothing moves and nothing is made.
  auto absent = draw_aside_in(fresh(), temp_.path() / "never", deploy::kUninstallPrefix);
  ASSERT_TRUE(absent);
  auto moved = move_aside_as(*absent, fs_seam::real_fs());
  ASSERT_TRUE(moved);
  EXPECT_FALSE(*moved);
  EXPECT_EQ(tree_snapshot(temp_.path()), before_);

  auto rootless = draw_aside("/", deploy::kUninstallPrefix);
  ASSERT_FALSE(rootless);
  EXPECT_EQ(rootless.error().text(), "目标缺少父目录: /");
}

TEST_F(PlacementFs, MoveAsideUsesTheGivenFamilyAndUndoFindsItsWayBack) {
  PlacementWork work;
  ASSERT_TRUE(move_aside(old_link(), work, fs_seam::real_fs(), deploy::kSwitchPrefix));
  ASSERT_EQ(work.aside.size(), 1u);
  EXPECT_EQ(moved_aside_entries(old_link(), fs_seam::real_fs(), deploy::kSwitchPrefix),
            std::vector<fs::path>{work.aside[0].staged});
  EXPECT_TRUE(moved_aside_entries(old_link(), fs_seam::real_fs()).empty());
  undo_placement(work, fs_seam::real_fs());
  EXPECT_EQ(tree_snapshot(temp_.path()), before_);
}

// A real file keeps standing while its copy waits beside it; the copy is the
// user's own file and goes to the Trash once the placement stands.
TEST_F(PlacementFs, CopyAsideKeepsTheFileAndTrashesTheCopyWhenFinished) {
  const fs::path file = skills() / "notes";
  write_text(file, "mine");
  PlacementWork work;
  ASSERT_TRUE(copy_aside(file, work, fs_seam::real_fs()));
  ASSERT_EQ(work.aside.size(), 1u);
  EXPECT_EQ(read_text(file), "mine");
  EXPECT_EQ(moved_aside_entries(file, fs_seam::real_fs()),
            std::vector<fs::path>{work.aside[0].staged});

  const auto trashed = finish_placement(work, fs_seam::real_fs());
  EXPECT_EQ(trashed, std::vector<fs::path>{data_.path() / "Trash" / "files" / "notes"});
  EXPECT_EQ(read_text(trashed.at(0)), "mine");
  EXPECT_TRUE(testing::hidden_working_entries(temp_.path()).empty());
}

// dispose_aside never deletes what the library cannot write again;
// discard_aside, for the library's own entries, deletes outright. Both hand
// the failures back instead of dropping them.
TEST_F(PlacementFs, DisposeTrashesUnknownContentDiscardDeletesItAndBothReportFailures) {
  for (const bool discarding : {false, true}) {
    SCOPED_TRACE(discarding ? "discard_aside" : "dispose_aside");
    fs::remove_all(data_.path() / "Trash");
    PlacementWork work;
    ASSERT_TRUE(move_aside(old_dir(), work, fs_seam::real_fs()));
    const fs::path gone = skills() / ".tarnix-deploy-old-gone";
    work.aside.push_back(deploy::StagedPath{skills() / "gone", gone});

    std::vector<std::string> failures;
    if (discarding) {
      failures = discard_aside(work, fs_seam::real_fs());
    } else {
      failures = dispose_aside(work, fs_seam::real_fs()).failures;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("无法读取临时快照 " + gone.string() + ": ")) << failures[0];
    EXPECT_EQ(fs::exists(data_.path() / "Trash" / "files" / "foo" / "SKILL.md"), !discarding);
    EXPECT_TRUE(testing::hidden_working_entries(temp_.path()).empty());
    write_text(old_dir() / "SKILL.md", "old");
  }
}

}  // namespace
}  // namespace tarnix::library::placement
