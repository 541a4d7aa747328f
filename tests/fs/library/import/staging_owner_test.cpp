// Staged imports belong to the live process that made them: another
// process's start-up (a real ipc-call on the same home) empties only the
// staging entries whose owner is gone.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/import/staging.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"

namespace tarnix::library::import {
namespace {

namespace fs = std::filesystem;
using testing::quote;
using testing::slurp;

class StagingOwnership : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path library_root() const { return home() / ".agents" / "skills"; }
  fs::path staging_area() const { return home() / ".agents" / ".tarnix-staging"; }

  // One start-up of another process: ipc-call running a command that
  // touches nothing, on the same home.
  void run_ipc_call() const {
    const fs::path out = dir_.path() / "out";
    const fs::path err = dir_.path() / "err";
    const std::string cmd = "env -i HOME=" + quote(home().string()) + " " +
                            quote(tarnix::testing::test_build_dir() + "/ipc-call") +
                            " resolve_import_sources '{\"input\":{\"text\":\"\"}}' >" +
                            quote(out.string()) + " 2>" + quote(err.string());
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(err);
  }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  testing::TempDir dir_;
};

TEST_F(StagingOwnership, AnotherProcessStartingLeavesLiveStagingsAndCleansOrphans) {
  fs::create_directories(library_root());
  ImportStagingState registry;

  // A staged import this process registered, and one it is still filling.
  const fs::path staged = import_staging_dir(library_root(), "registered");
  auto staged_owner = create_staging_dir(staged);
  ASSERT_TRUE(staged_owner) << staged_owner.error();
  write(staged / "pkg" / "SKILL.md", "---\nname: staged\n---\n");
  ASSERT_TRUE(register_staging(registry, "registered", staged, *staged_owner));
  staged_owner->reset();  // the registry's claim alone keeps it
  const fs::path filling = import_staging_dir(library_root(), "filling");
  auto filling_owner = create_staging_dir(filling);
  ASSERT_TRUE(filling_owner) << filling_owner.error();
  write(filling / "pkg" / "half.md", "half");

  // What processes that ended left behind: an import of theirs and a
  // library engine staging.
  write(staging_area() / "import-left-by-a-dead-process" / "SKILL.md", "old");
  write(staging_area() / "0f0e0d0c-left-over" / "file", "old");

  run_ipc_call();

  EXPECT_EQ(slurp(staged / "pkg" / "SKILL.md"), "---\nname: staged\n---\n");
  EXPECT_EQ(slurp(filling / "pkg" / "half.md"), "half");
  EXPECT_FALSE(fs::exists(staging_area() / "import-left-by-a-dead-process"));
  EXPECT_FALSE(fs::exists(staging_area() / "0f0e0d0c-left-over"));

  // Once the owner lets go (here: without removing, as a process that ends
  // does), the next start-up takes the entry away; discard removes its own.
  filling_owner->reset();
  run_ipc_call();
  EXPECT_FALSE(fs::exists(filling));
  EXPECT_TRUE(fs::exists(staged));
  ASSERT_TRUE(discard_import_staging(registry, "registered"));
  EXPECT_FALSE(fs::exists(staged));
}

}  // namespace
}  // namespace tarnix::library::import
