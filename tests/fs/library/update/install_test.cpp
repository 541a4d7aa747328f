// The installation of a package below the install prefix is all or nothing:
// a failure at any file change, a directory where a file goes or a file the
// user cannot replace leaves the prefix byte-identical; a kill at any change
// (an exception thrown from the file-system seam in place of that change:
// nothing after it runs, as after a SIGKILL) leaves, once the start-up has
// settled it, the old application or the new one and no working entry.
// tests/fs/commands/app_update/install_kill_test.cpp kills real processes.
#include "library/update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library/update/updater.h"
#include "support/failing_fs.h"
#include "support/killing_fs.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "support/unprivileged.h"
#include "support/zip_writer.h"

namespace tarnix::library::update {
namespace {
namespace install_test {

namespace fs = std::filesystem;
using fs_seam::real_fs;

void write(const fs::path& path, const std::string& data, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
  fs::permissions(path, mode);
}

// The new version: the executable and the desktop entry replace the old
// ones; the icon goes into directories the old installation lacks.
std::vector<std::uint8_t> new_package() {
  return testing::make_zip({
      testing::zip_file("bin/brevandor", "#!/bin/sh\necho 1.4.0\n"),
      testing::zip_file("share/applications/com.tarnix.desktop.desktop",
                        "[Desktop Entry]\nName=Brevandor 1.4.0\n"),
      testing::zip_file("share/icons/hicolor/scalable/apps/com.tarnix.desktop.svg", "<svg/>"),
  });
}

class InstallWorld : public ::testing::Test {
 protected:
  InstallWorld() { write_old(); }

  fs::path prefix() const { return dir_ / "prefix"; }

  // The installed old version, with a desktop entry of the user's own beside
  // the application's.
  void write_old() {
    fs::remove_all(prefix());
    write(prefix() / "bin/brevandor", "#!/bin/sh\necho 1.3.0\n", fs::perms(0755));
    write(prefix() / "share/applications/com.tarnix.desktop.desktop",
          "[Desktop Entry]\nName=Brevandor 1.3.0\n");
    write(prefix() / "share/applications/mine.desktop", "[Desktop Entry]\nName=Mine\n");
  }

  Updater updater() const {
    UpdaterSettings settings;
    settings.install_prefix = prefix();
    return Updater(settings);
  }

  // The new version as a whole installation leaves it.
  std::string new_tree() {
    write_old();
    EXPECT_TRUE(updater().install(package_));
    auto tree = testing::tree_snapshot(prefix());
    write_old();
    return tree;
  }

  // The working entries an installation may leave inside the prefix.
  std::vector<std::string> work_dirs() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(prefix()))
      if (entry.path().filename().string().starts_with(kInstallWorkPrefix))
        out.push_back(entry.path().filename());
    return out;
  }

  testing::TempDir dir_;
  const std::vector<std::uint8_t> package_ = new_package();
};

TEST_F(InstallWorld, InstallsEveryFileAndLeavesNothingElse) {
  ASSERT_TRUE(updater().install(package_));
  EXPECT_EQ(testing::tree_snapshot(prefix()),
            "bin mode=755 dir\n"
            "bin/brevandor mode=755 file:#!/bin/sh\necho 1.4.0\n\n"
            "share mode=755 dir\n"
            "share/applications mode=755 dir\n"
            "share/applications/com.tarnix.desktop.desktop mode=644 file:[Desktop Entry]\n"
            "Name=Brevandor 1.4.0\n\n"
            "share/applications/mine.desktop mode=644 file:[Desktop Entry]\nName=Mine\n\n"
            "share/icons mode=755 dir\n"
            "share/icons/hicolor mode=755 dir\n"
            "share/icons/hicolor/scalable mode=755 dir\n"
            "share/icons/hicolor/scalable/apps mode=755 dir\n"
            "share/icons/hicolor/scalable/apps/com.tarnix.desktop.svg mode=644 file:<svg/>\n");
}

TEST_F(InstallWorld, AFailureAtAnyFileChangeLeavesThePrefixByteIdentical) {
  const std::string old_tree = testing::tree_snapshot(prefix());
  const std::string installed = new_tree();
  std::size_t n = 1;
  for (;; ++n) {
    write_old();
    fs_seam::FailingFs failing(real_fs());
    failing.fail_at(n);
    const auto result = updater().install(package_, failing);
    if (!failing.injected()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(testing::tree_snapshot(prefix()), installed);
      break;
    }
    if (result) {
      // The failure hit the removal of the work directory after the commit:
      // the new version stands, and the next start removes the rest.
      EXPECT_EQ(settle_installs(prefix()), 1u) << "failure at change " << n;
      EXPECT_EQ(testing::tree_snapshot(prefix()), installed) << "failure at change " << n;
    } else {
      EXPECT_TRUE(result.error().text().starts_with("cannot ")) << result.error();
      EXPECT_EQ(testing::tree_snapshot(prefix()), old_tree)
          << "failure at change " << n << ": " << result.error();
    }
  }
  // Every file staged, moved aside and renamed in was one of them.
  EXPECT_GT(n, 15u);
}

TEST_F(InstallWorld, ADirectoryWhereAFileGoesRefusesTheWholeInstallation) {
  fs::remove(prefix() / "share/applications/com.tarnix.desktop.desktop");
  write(prefix() / "share/applications/com.tarnix.desktop.desktop/notes.txt", "mine");
  const std::string before = testing::tree_snapshot(prefix());
  const auto result = updater().install(package_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "cannot replace " +
                (prefix() / "share/applications/com.tarnix.desktop.desktop").string() +
                ": a directory stands there");
  EXPECT_EQ(testing::tree_snapshot(prefix()), before);
}

TEST_F(InstallWorld, AFileTheUserCannotReplacePutsBackWhatWasReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the prefix to another user";
  // The user owns the prefix but not the desktop entries, which come after
  // the executable in the package, in a directory where only its owner may
  // replace a file.
  fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
  for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
    if (entry.path() != prefix() / "share/applications" &&
        entry.path().parent_path() != prefix() / "share/applications") {
      ASSERT_EQ(::chown(entry.path().c_str(), testing::kNobody, testing::kNobody), 0);
    }
  }
  ASSERT_EQ(::chown(prefix().c_str(), testing::kNobody, testing::kNobody), 0);
  // Anyone may add files there, but only their owner may replace them.
  fs::permissions(prefix() / "share/applications", fs::perms(01777));
  const std::string before = testing::tree_snapshot(prefix());
  const auto answer = testing::run_unprivileged([&] {
    const auto result = updater().install(package_);
    return result ? std::string("installed") : std::string(result.error().text());
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "cannot replace " +
                         (prefix() / "share/applications/com.tarnix.desktop.desktop").string() +
                         ": Operation not permitted (os error 1)");
  EXPECT_EQ(testing::tree_snapshot(prefix()), before);
  EXPECT_TRUE(work_dirs().empty());
}

// Cut short at change `n` (as by a kill); answers whether it was.
bool install_killed_at(const Updater& updater, const std::vector<std::uint8_t>& package,
                       std::size_t n) {
  testing::KillingFs killing(n);
  try {
    const auto result = updater.install(package, killing);
    EXPECT_TRUE(result) << result.error();
  } catch (const testing::Killed&) {
    return true;
  }
  return false;
}

TEST_F(InstallWorld, AKillAtAnyChangeIsSettledToTheOldOrTheNewVersion) {
  const std::string old_tree = testing::tree_snapshot(prefix());
  const std::string installed = new_tree();
  std::size_t olds = 0, news = 0;
  for (std::size_t n = 1;; ++n) {
    write_old();
    if (!install_killed_at(updater(), package_, n)) {
      EXPECT_EQ(testing::tree_snapshot(prefix()), installed);
      break;
    }
    // Before any change or only inside the work directory, the start finds
    // nothing to settle or a work directory to remove.
    EXPECT_LE(settle_installs(prefix()), 1u);
    EXPECT_TRUE(work_dirs().empty()) << "kill at change " << n;
    const std::string after = testing::tree_snapshot(prefix());
    if (after == old_tree) {
      ++olds;
    } else {
      EXPECT_EQ(after, installed) << "kill at change " << n;
      ++news;
    }
  }
  EXPECT_GT(olds, 10u);
  EXPECT_GE(news, 1u);
}

// The settling itself killed at any change: the next start settles the rest.
TEST_F(InstallWorld, ASettlingCutShortIsFinishedByTheNextStart) {
  const std::string old_tree = testing::tree_snapshot(prefix());
  // Count the installation's changes, then cut it short after its last
  // move of a file into place but before its commit.
  fs_seam::FailingFs counting(real_fs());
  ASSERT_TRUE(updater().install(package_, counting));
  const std::size_t before_commit = counting.count() - 1;  // the commit, the removal
  for (std::size_t m = 1;; ++m) {
    write_old();
    ASSERT_TRUE(install_killed_at(updater(), package_, before_commit));
    ASSERT_NE(testing::tree_snapshot(prefix()), old_tree);
    testing::KillingFs killing(m);
    bool killed = false;
    try {
      settle_installs(prefix(), killing);
    } catch (const testing::Killed&) {
      killed = true;
    }
    EXPECT_EQ(settle_installs(prefix()), killed ? 1u : 0u) << "settling killed at change " << m;
    EXPECT_EQ(testing::tree_snapshot(prefix()), old_tree) << "settling killed at change " << m;
    if (!killed) break;
  }
}

TEST_F(InstallWorld, ARunningInstallationIsNotSettledNorJoined) {
  auto installation = Installation::begin(prefix());
  ASSERT_TRUE(installation) << installation.error();
  ASSERT_TRUE(installation->stage("bin/brevandor", "#!/bin/sh\necho 1.4.0\n", 0755));
  EXPECT_EQ(settle_installs(prefix()), 0u);
  EXPECT_EQ(work_dirs().size(), 1u);
  // Nor does another installation start meanwhile.
  const auto other = updater().install(package_);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "cannot write " + prefix().string() + ": " + work_dirs().at(0) +
                                      " is another installation, running or cut short");
  EXPECT_EQ(work_dirs().size(), 1u);
  ASSERT_TRUE(installation->commit());
  EXPECT_TRUE(work_dirs().empty());
  std::ifstream in(prefix() / "bin/brevandor");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "#!/bin/sh\necho 1.4.0\n");
}

// An installation first settles what a killed one left, so that a later
// rollback of that one never undoes its files.
TEST_F(InstallWorld, AnInstallationSettlesALeftoverFirst) {
  fs_seam::FailingFs counting(real_fs());
  ASSERT_TRUE(updater().install(package_, counting));
  const std::string installed = testing::tree_snapshot(prefix());
  write_old();
  ASSERT_TRUE(install_killed_at(updater(), package_, counting.count() - 1));
  ASSERT_EQ(work_dirs().size(), 1u);
  ASSERT_TRUE(updater().install(package_));
  EXPECT_EQ(testing::tree_snapshot(prefix()), installed);
  EXPECT_EQ(settle_installs(prefix()), 0u);
  EXPECT_EQ(testing::tree_snapshot(prefix()), installed);
}

// Two processes starting at once settle each leftover once between them.
TEST_F(InstallWorld, TwoStartsAtOnceSettleALeftoverOnce) {
  const std::string old_tree = testing::tree_snapshot(prefix());
  const std::string installed = new_tree();
  fs_seam::FailingFs counting(real_fs());
  ASSERT_TRUE(updater().install(package_, counting));
  write_old();
  const std::size_t last = counting.count();  // the removal of the work directory
  for (std::size_t n = 1; n <= last; ++n) {
    write_old();
    ASSERT_TRUE(install_killed_at(updater(), package_, n));
    const std::size_t left = work_dirs().size();
    std::atomic<std::size_t> settled = 0;
    std::vector<std::thread> starts;
    for (int i = 0; i < 2; ++i) starts.emplace_back([&] { settled += settle_installs(prefix()); });
    for (auto& start : starts) start.join();
    EXPECT_EQ(settled.load(), left) << "kill at change " << n;
    EXPECT_TRUE(work_dirs().empty()) << "kill at change " << n;
    // Only a kill after the commit keeps the new version.
    EXPECT_EQ(testing::tree_snapshot(prefix()), n == last ? installed : old_tree)
        << "kill at change " << n;
  }
}

}  // namespace install_test
}  // namespace
}  // namespace tarnix::library::update
