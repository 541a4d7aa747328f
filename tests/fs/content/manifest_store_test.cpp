#include "content/manifest_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/manifest.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace tarnix::content {
namespace {
namespace manifest_store_test {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct timespec mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

void set_mtime(const fs::path& path, struct timespec when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Builds see the store file in `tmp` as a new process does: nothing in this
// process's memory, the file opened afresh.
class ManifestStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root / "SKILL.md", "---\nname: s\n---\nbody\n");
    write_file(root / "references" / "guide.md", "guide one\n");
    write_file(root / "scripts" / "run.sh", "#!/bin/sh\n");
    new_process();
  }
  void TearDown() override {
    manifest_store::use_file({});
    clear_manifest_cache();
  }

  void new_process() {
    clear_manifest_cache();
    manifest_store::use_file(store_file);
  }

  // The files hashed by one build of the root in a new process, and its
  // manifest.
  std::size_t hashed_by_fresh_build(records::SkillManifest* out = nullptr) {
    new_process();
    const std::size_t before = manifest_files_hashed();
    auto built = build_manifest(root);
    EXPECT_TRUE(built) << built.error();
    if (built && out != nullptr) *out = *built;
    return manifest_files_hashed() - before;
  }

  tarnix::testing::TempDir tmp;
  fs::path root = tmp / "skill";
  fs::path store_file = tmp / "cache" / "manifests.db";
};

TEST_F(ManifestStoreTest, ANewProcessReadsNoFileOfASettledDirectory) {
  // The calendar an hour ahead: the files were written long before the walk.
  tarnix::testing::UseClock use(std::make_shared<tarnix::testing::FakeClock>());
  auto first = build_manifest(root);
  ASSERT_TRUE(first) << first.error();

  records::SkillManifest again;
  EXPECT_EQ(hashed_by_fresh_build(&again), 0u);
  EXPECT_EQ(again, *first);
  // The store file is the user's alone.
  struct stat st {};
  ASSERT_EQ(::stat(store_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(store_file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ManifestStoreTest, ANewProcessListsNoSettledDirectoryAndSeesEveryNewEntry) {
  tarnix::testing::UseClock use(std::make_shared<tarnix::testing::FakeClock>());
  ASSERT_TRUE(build_manifest(root));
  // The record holds the listings of the three directories of the tree.
  new_process();
  std::size_t before = manifest_directories_listed();
  auto again = build_manifest(root);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(manifest_directories_listed() - before, 0u);
  EXPECT_EQ(again->files.size(), 3u);

  // An entry added to a subdirectory, or one taken away: that directory
  // alone is listed again, and the manifest shows the change.
  write_file(root / "references" / "extra.md", "more\n");
  new_process();
  before = manifest_directories_listed();
  auto added = build_manifest(root);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(manifest_directories_listed() - before, 1u);
  ASSERT_EQ(added->files.size(), 4u);
  EXPECT_EQ(added->files[1].path, "references/extra.md");

  fs::remove(root / "scripts" / "run.sh");
  new_process();
  auto removed = build_manifest(root);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->files.size(), 3u);
  EXPECT_NE(removed->content_hash, added->content_hash);
}

TEST_F(ManifestStoreTest, ARecordWithoutListingsLearnsThemFromTheNextWalk) {
  tarnix::testing::UseClock use(std::make_shared<tarnix::testing::FakeClock>());
  auto first = build_manifest(root);
  ASSERT_TRUE(first) << first.error();
  // A record kept before its directories had settled holds no listing.
  const std::string key = fs::canonical(root).string();
  auto record = manifest_store::load(key);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->listings.size(), 3u);
  record->listings.clear();
  manifest_store::save(key, *record);

  // Every file is vouched for, every directory listed, and the record
  // learns the listings: the process after it lists nothing.
  EXPECT_EQ(hashed_by_fresh_build(), 0u);
  new_process();
  const std::size_t before = manifest_directories_listed();
  auto again = build_manifest(root);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(manifest_directories_listed() - before, 0u);
  EXPECT_EQ(*again, *first);
}

TEST_F(ManifestStoreTest, FilesChangedWithinTheTickOfTheRecordAreReadAgain) {
  // The real clock: the files were written within the record's tick, so
  // a change after the record might leave every time as it was.
  auto first = build_manifest(root);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(hashed_by_fresh_build(), 3u);
}

TEST_F(ManifestStoreTest, ANewProcessSeesEveryChangeThatKeepsSizeAndModificationTime) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* bytes_after;
  };
  const Case cases[] = {
      {"rewritten in place, time set back",
       [](const fs::path& file) {
         const struct timespec before = mtime_of(file);
         write_file(file, "guide TWO\n");
         set_mtime(file, before);
       },
       "guide TWO\n"},
      {"replaced by another file (new inode), time set back",
       [](const fs::path& file) {
         const struct timespec before = mtime_of(file);
         const fs::path other = file.parent_path() / "other.tmp";
         write_file(other, "guide 3!!\n");
         set_mtime(other, before);
         fs::rename(other, file);
       },
       "guide 3!!\n"},
      {"only its status changed (mode changed and put back)",
       [](const fs::path& file) {
         fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
         fs::permissions(file, fs::perms::owner_exec, fs::perm_options::remove);
       },
       "guide one\n"},
  };
  tarnix::testing::UseClock use(std::make_shared<tarnix::testing::FakeClock>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path guide = root / "references" / "guide.md";
    write_file(guide, "guide one\n");
    clear_manifest_cache();
    auto recorded = build_manifest(root);
    ASSERT_TRUE(recorded) << recorded.error();
    ASSERT_EQ(hashed_by_fresh_build(), 0u);

    c.change(guide);
    records::SkillManifest after;
    EXPECT_EQ(hashed_by_fresh_build(&after), 1u);
    write_file(tmp / "expected" / "references" / "guide.md", c.bytes_after);
    write_file(tmp / "expected" / "SKILL.md", "---\nname: s\n---\nbody\n");
    write_file(tmp / "expected" / "scripts" / "run.sh", "#!/bin/sh\n");
    auto expected = build_manifest(tmp / "expected");
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(after.content_hash, expected->content_hash);
    fs::remove_all(tmp / "expected");
  }
}

TEST_F(ManifestStoreTest, AChangedFileIsReadOnceThenVouchedForByItsOwnRead) {
  tarnix::testing::UseClock use(std::make_shared<tarnix::testing::FakeClock>());
  ASSERT_TRUE(build_manifest(root));
  // The record as a walk keeps it that began after every file's last change
  // but within the settle time of a change to come: its files vouched for,
  // its walk as late as the real calendar.
  const std::string key = fs::canonical(root).string();
  auto record = manifest_store::load(key);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->settled, std::vector<bool>(3, true));
  record->walked_at_seconds = static_cast<std::int64_t>(::time(nullptr));
  manifest_store::save(key, *record);
  EXPECT_EQ(hashed_by_fresh_build(), 0u);

  // One file changes: the next process reads it alone, and every process
  // after it reads nothing, however young the record's oldest walk.
  write_file(root / "references" / "guide.md", "guide, edited\n");
  records::SkillManifest changed;
  EXPECT_EQ(hashed_by_fresh_build(&changed), 1u);
  for (int i = 0; i < 2; ++i) {
    records::SkillManifest again;
    EXPECT_EQ(hashed_by_fresh_build(&again), 0u);
    EXPECT_EQ(again, changed);
  }

  // A file read within the settle time of its change is read again by the
  // next process (its read may predate a change in the same tick), once.
  auto latest = manifest_store::load(key);
  ASSERT_TRUE(latest);
  const auto guide = std::find_if(
      latest->manifest.files.begin(), latest->manifest.files.end(),
      [](const records::ManifestFile& file) { return file.path == "references/guide.md"; });
  ASSERT_NE(guide, latest->manifest.files.end());
  latest->settled[static_cast<std::size_t>(guide - latest->manifest.files.begin())] = false;
  manifest_store::save(key, *latest);
  EXPECT_EQ(hashed_by_fresh_build(), 1u);
  EXPECT_EQ(hashed_by_fresh_build(), 0u);
}

TEST_F(ManifestStoreTest, ADamagedStoreFileIsMadeAfresh) {
  tarnix::testing::UseClock use(std::make_shared<tarnix::testing::FakeClock>());
  fs::create_directories(store_file.parent_path());
  write_file(store_file, std::string(4096, 'x'));
  EXPECT_EQ(hashed_by_fresh_build(), 3u);
  EXPECT_EQ(hashed_by_fresh_build(), 0u);
}

TEST(ManifestStoreRecord, ReadsBackWhatItWroteAndRefusesEveryCutOfIt) {
  manifest_store::StoredManifest stored;
  stored.walked_at_seconds = 1700000000;
  stored.manifest.root_path = "/r";
  stored.manifest.content_hash = std::string(64, 'c');
  stored.manifest.total_size = 7;
  stored.manifest.declared_icon = "icon.png";
  stored.manifest.files.push_back({"SKILL.md", std::string(64, 'a'), 3, "text/markdown", false});
  stored.manifest.files.push_back({"bin/x", std::string(64, 'b'), 4, std::nullopt, true});
  stored.statuses.push_back({1, 2, 3, true, 4, 5, 6, 7, false});
  stored.statuses.push_back({8, 9, 4, false, 0, 0, 10, 11, true});
  stored.settled = {true, false};
  stored.listings.push_back({"/r", 1, 2, 3, 4, 5, 6, {"SKILL.md", "bin"}});
  stored.listings.push_back({"/r/bin", 7, 8, 9, 10, 11, 12, {"x"}});
  const std::string bytes = manifest_store::encode(stored);
  EXPECT_EQ(manifest_store::decode(bytes, "/r"), stored);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(manifest_store::decode(bytes.substr(0, cut), "/r")) << cut;
  }
  EXPECT_FALSE(manifest_store::decode(bytes + "x", "/r"));
}

}  // namespace manifest_store_test
}  // namespace
}  // namespace tarnix::content
