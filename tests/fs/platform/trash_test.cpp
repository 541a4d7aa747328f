// The freedesktop Trash on real directories: the home trash under a
// temporary XDG_DATA_HOME, and a volume trash on another file system when
// the machine has one.
#include "platform/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/failing_fs.h"
#include "support/fake_clock.h"
#include "support/killing_fs.h"
#include "support/other_volume.h"
#include "support/read_only_dir.h"
#include "support/temp_dir.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace trash = platform::trash;

// A file that cannot be opened reads as an empty string, so a missing record or entry shows up as
// a failed comparison and not as an exception.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// lstat looks at a link itself, not at its target. The struct starts zeroed, so a path that does
// not exist gives 0, which neither equals 0700 nor has the sticky bit. The mask keeps that bit for
// the volume test.
std::uint32_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The local time of `time` as a DeletionDate.
std::string local_date(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Each test gets a base directory of its own with the home trash below it, and a clock of its own,
// so the expected paths and dates can be worked out exactly.
class Trash : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    env_.set("XDG_DATA_HOME", (base_ / "data").string());
    clock_ = std::make_shared<FakeClock>();
    clock::set_current(clock_);
  }
  void TearDown() override { clock::set_current(nullptr); }

  fs::path home_trash() const { return base_ / "data" / "Trash"; }

  TempDir tmp_;
  fs::path base_;
  EnvGuard env_;
  std::shared_ptr<FakeClock> clock_;
};

TEST_F(Trash, AnEntryGoesToTheHomeTrashWithItsOriginalPlaceAndTime) {
  // The entry stands under a working name; it is recorded as coming from
  // its original place, whose name needs escaping.
  const fs::path original = base_ / "skills" / "my skill ü%";
  const fs::path entry = base_ / "skills" / ".tarnix-uninstall-x-my skill ü%";
  write(entry / "SKILL.md", "edited\n");
  fs::create_directories(entry / ".git" / "objects");

  auto moved = trash::move_to_trash(entry, original);
  ASSERT_TRUE(moved) << moved.error();

  // The name in files/ comes from the original place, not from the working name the entry had, and
  // it is kept unescaped.
  EXPECT_EQ(*moved, home_trash() / "files" / "my skill ü%");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(read(*moved / "SKILL.md"), "edited\n");
  EXPECT_TRUE(fs::is_directory(*moved / ".git" / "objects"));
  // Only the Path value is escaped: the space becomes %20, ü its two UTF-8 bytes %C3%BC and the
  // percent sign %25, while the slashes stay. The expected date is read from the fake clock after
  // the move, so the match relies on that clock standing still.
  EXPECT_EQ(read(home_trash() / "info" / "my skill ü%.trashinfo"),
            "[Trash Info]\nPath=" + base_.string() +
                "/skills/my%20skill%20%C3%BC%25\nDeletionDate=" + local_date(clock_->system_now()) +
                "\n");
  for (const fs::path& dir : {home_trash(), home_trash() / "files", home_trash() / "info"}) {
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
}

TEST_F(Trash, ATakenNameGetsTheNextNumberAndAFileIsTrashedAsItIs) {
  write(base_ / "a" / "notes", "first\n");
  write(base_ / "b" / "notes", "second\n");
  // A .trashinfo left without its entry still holds its name.
  write(home_trash() / "info" / "notes.2.trashinfo", "[Trash Info]\n");

  auto first = trash::move_to_trash(base_ / "a" / "notes", base_ / "a" / "notes");
  auto second = trash::move_to_trash(base_ / "b" / "notes", base_ / "b" / "notes");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();

  EXPECT_EQ(*first, home_trash() / "files" / "notes");
  EXPECT_EQ(*second, home_trash() / "files" / "notes.3");
  EXPECT_EQ(read(*second), "second\n");
  EXPECT_NE(read(home_trash() / "info" / "notes.3.trashinfo")
                .find("Path=" + (base_ / "b" / "notes").string() + "\n"),
            std::string::npos);
}

TEST_F(Trash, WithoutXdgDataHomeTheTrashIsUnderHome) {
  env_.unset("XDG_DATA_HOME");
  env_.set("HOME", (base_ / "home").string());
  ASSERT_EQ(trash::home_trash_dir(), base_ / "home" / ".local" / "share" / "Trash");
  write(base_ / "doomed", "x");

  auto moved = trash::move_to_trash(base_ / "doomed", base_ / "doomed");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, base_ / "home" / ".local" / "share" / "Trash" / "files" / "doomed");
}

TEST_F(Trash, WhenNoTrashCanTakeItNothingMovesAndNoRecordStays) {
  write(base_ / "keep" / "SKILL.md", "mine\n");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::unique_ptr<fs_seam::FailingFs>()> make_fs;
  };
  // After the trash that is a file, the failures follow the order of a move: write the record,
  // link it under its name, rename the entry. The later the failure, the more there is to take
  // back.
  const Case cases[] = {
      {"the trash is a file", [&] { write(home_trash(), "not a directory"); }, nullptr},
      {"the record cannot be written", [] {},
       [] {
         auto failing = std::make_unique<fs_seam::FailingFs>(fs_seam::real_fs());
         failing->fail_at(1, fs_seam::Mutation::WriteFile);
         return failing;
       }},
      {"the record cannot be linked", [] {},
       [] {
         auto failing = std::make_unique<fs_seam::FailingFs>(fs_seam::real_fs());
         failing->fail_at(1, fs_seam::Mutation::HardLink);
         return failing;
       }},
      {"the entry cannot be renamed", [] {},
       [] {
         auto failing = std::make_unique<fs_seam::FailingFs>(fs_seam::real_fs());
         failing->fail_at(1, fs_seam::Mutation::Rename);
         return failing;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a trash; the first would otherwise leave a plain file in the way of
    // the next ones.
    fs::remove_all(home_trash());
    c.arrange();
    auto failing = c.make_fs ? c.make_fs() : nullptr;
    // This reference shares its name with the namespace alias, yet fs::exists below still finds
    // the namespace, because a name before :: is looked up only among namespaces and types.
    // `failing` owns the object and has to outlive the call.
    fs_seam::FileSystem& fs = failing ? *failing : fs_seam::real_fs();

    auto moved = trash::move_to_trash(base_ / "keep", base_ / "keep", fs);

    EXPECT_FALSE(moved);
    EXPECT_EQ(read(base_ / "keep" / "SKILL.md"), "mine\n");
    if (fs::exists(home_trash() / "info")) {
      EXPECT_TRUE(fs::is_empty(home_trash() / "info"));
    }
  }
}

// A move killed after each of its changes (the record's claim written, the
// record linked under its name, the entry renamed, the claim dropped), then
// what a restart does: the entry still standing is moved again, one that
// moved has its claim settled. The Trash then holds the entry once under its
// own name with its one record, no hidden claim, and the record another
// program left without its entry is never touched.
TEST_F(Trash, AMoveKilledAnywhereLeavesNoRecordWithoutItsEntry) {
  const fs::path original = base_ / "skills" / "notes";
  const fs::path entry = base_ / "skills" / ".tarnix-deploy-old-x-notes";
  const fs::path foreign = home_trash() / "info" / "theirs.trashinfo";
  // The number of changes is not written down: n grows until a move runs to its end unkilled,
  // which means it is past the last change.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("killed at change " + std::to_string(n));
    fs::remove_all(base_ / "skills");
    fs::remove_all(home_trash());
    write(entry / "SKILL.md", "mine\n");
    write(foreign, "[Trash Info]\nPath=/elsewhere/theirs\nDeletionDate=2026-01-01T00:00:00\n");
    KillingFs killing(n);
    try {
      (void)trash::move_to_trash(entry, original, killing);
    } catch (const Killed&) {
    }
    if (!killing.killed()) break;

    // An entry still in place means the kill came before the rename, so the whole move is repeated
    // on the real file system. Otherwise only the claim is left to settle.
    if (fs::exists(fs::symlink_status(entry))) {
      auto moved = trash::move_to_trash(entry, original);
      ASSERT_TRUE(moved) << moved.error();
    } else {
      ASSERT_TRUE(trash::settle_interrupted_move(entry));
    }
    auto dropped = trash::drop_finished_claims();
    ASSERT_TRUE(dropped) << dropped.error();

    std::vector<std::string> info;
    // The iterator also returns names that start with a dot, so a leftover claim would appear in
    // the list. Its order is unspecified, hence the sort. A retry that took a second name would
    // show up as notes.2.trashinfo.
    for (const auto& item : fs::directory_iterator(home_trash() / "info")) {
      info.push_back(item.path().filename().string());
    }
    std::sort(info.begin(), info.end());
    EXPECT_EQ(info, (std::vector<std::string>{"notes.trashinfo", "theirs.trashinfo"}));
    EXPECT_EQ(read(home_trash() / "files" / "notes" / "SKILL.md"), "mine\n");
    EXPECT_NE(read(home_trash() / "info" / "notes.trashinfo").find("Path=" + original.string()),
              std::string::npos);
    EXPECT_FALSE(fs::exists(home_trash() / "files" / "theirs"));
  }
}

// A trash whose files/ or info/ cannot take an entry is found before
// anything moves, and the check writes nothing; once writable it passes.
TEST_F(Trash, ATrashThatCannotBeWrittenIsFoundBeforeAnythingMoves) {
  write(base_ / "keep" / "SKILL.md", "mine\n");
  for (const char* part : {"files", "info"}) {
    SCOPED_TRACE(part);
    fs::remove_all(home_trash());
    // The trash was just removed, and its directories have to stand before one of them can be made
    // read-only; this call makes them.
    ASSERT_TRUE(trash::trash_for(base_ / "keep"));
    {
      ReadOnlyDirs read_only({home_trash() / part});
      if (!read_only.ok()) GTEST_SKIP() << "cannot make a read-only directory here";
      auto usable = trash::writable_trash_for(base_ / "keep");
      ASSERT_FALSE(usable);
      EXPECT_TRUE(usable.error().text().starts_with("废纸篓不可写 " + home_trash().string() + ": "))
          << usable.error();
      EXPECT_FALSE(trash::move_to_trash(base_ / "keep", base_ / "keep"));
    }
    EXPECT_EQ(read(base_ / "keep" / "SKILL.md"), "mine\n");
    // Only one of the two directories was read-only, yet both must be empty: with files/ blocked,
    // the failed move may not leave a record in the writable info/.
    EXPECT_TRUE(fs::is_empty(home_trash() / "files"));
    EXPECT_TRUE(fs::is_empty(home_trash() / "info"));
    auto usable = trash::writable_trash_for(base_ / "keep");
    ASSERT_TRUE(usable) << usable.error();
    EXPECT_EQ(usable->dir, home_trash());
  }
}

TEST_F(Trash, ContentOnAnotherVolumeGoesToThatVolumesTrash) {
  auto volume = other_volume(base_, "tarnix-trash");
  if (!volume) GTEST_SKIP() << "no other writable file system here";
  // The volume's top directory is /dev/shm (other_volume makes a directory
  // directly below it).
  const fs::path top = volume->parent_path();
  const fs::path own = top / (".Trash-" + std::to_string(::getuid()));
  // Noted before the move, which may create the directory; the cleanup at the end depends on it.
  const bool had_own = fs::exists(own);
  // is_directory follows links, so a link has to be ruled out separately. The shared .Trash counts
  // only as a real directory with the sticky bit; for user id 1000 the entry then goes to
  // .Trash/1000, otherwise to .Trash-1000.
  const bool shared = fs::is_directory(top / ".Trash") && !fs::is_symlink(top / ".Trash") &&
                      (mode_of(top / ".Trash") & S_ISVTX) != 0;
  // Working in the volume directory's name keeps the entry from meeting a plain "skill" already in
  // this trash, which would add a number.
  const std::string name = volume->filename().string() + "-skill";
  const fs::path entry = *volume / name;
  write(entry / "SKILL.md", "far\n");

  auto moved = trash::move_to_trash(entry, entry);

  const fs::path dir = shared ? top / ".Trash" / std::to_string(::getuid()) : own;
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, dir / "files" / name);
  EXPECT_EQ(read(*moved / "SKILL.md"), "far\n");
  // The place is recorded relative to the volume's top directory.
  EXPECT_EQ(read(dir / "info" / (name + ".trashinfo")),
            "[Trash Info]\nPath=" + volume->filename().string() + "/" + name +
                "\nDeletionDate=" + local_date(clock_->system_now()) + "\n");
  EXPECT_FALSE(fs::exists(home_trash() / "files" / name));

  // This trash lies outside the temporary directory and may hold other entries of the user, so
  // only what the test put there is removed, and the whole directory only if it was not there
  // before.
  fs::remove_all(*moved);
  fs::remove(dir / "info" / (name + ".trashinfo"));
  fs::remove_all(*volume);
  if (!had_own && !shared) fs::remove_all(own);
}

}  // namespace
}  // namespace tarnix::testing
