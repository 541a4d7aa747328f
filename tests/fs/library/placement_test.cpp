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

}  // namespace
}  // namespace tarnix::library::placement
