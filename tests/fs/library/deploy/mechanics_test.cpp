/*
 * Runs the deploy functions against real directories in a temporary folder and judges them by what
 * is left on disk. They replace a skill directory, move it within or across volumes, stage and
 * restore removals, and write into a library root. Many tests snapshot the tree before a call and
 * compare it afterwards, so a stray, lost or changed entry shows up. The sweeps pass in a file
 * system that fails at operation n and raise n until a run finishes with no failure injected. Two
 * more file systems, defined here, act out a process that dies midway and a directory swapped
 * after being listed.
 */
#include "library/deploy/mechanics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include "support/failing_fs.h"
#include "support/failure.h"
#include "support/other_volume.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::library::deploy {
namespace {

namespace fs = std::filesystem;
using fs_seam::FailingFs;
using fs_seam::real_fs;
using testing::hidden_working_entries;
using testing::read_text;
using testing::tree_snapshot;
using testing::write_text;

// Only the path and the executable mark are set; the other fields of the record keep their
// defaults.
records::ManifestFile file_entry(std::string path, bool executable = false) {
  records::ManifestFile file;
  file.path = std::move(path);
  file.executable = executable;
  return file;
}

records::SkillManifest manifest_of(std::vector<records::ManifestFile> files) {
  records::SkillManifest manifest;
  manifest.files = std::move(files);
  return manifest;
}

// Every path listed here needs an entry in kNewContents: a listed file without contents is refused
// with ContentFileMissing. The nested bin/run.sh is the one that carries the executable mark.
const std::vector<records::ManifestFile> kNewFiles = {file_entry("SKILL.md"),
                                                      file_entry("bin/run.sh", true)};
const FileContents kNewContents = {{"SKILL.md", "# new"}, {"bin/run.sh", "echo new"}};

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits: a regular file's 0100644 becomes 0644.
std::uint32_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// GoogleTest builds a new fixture object for every test, so no two tests share a temp_.
class MechanicsFs : public ::testing::Test {
 protected:
  fs::path base() const { return temp_.path(); }
  testing::TempDir temp_;
};

// An old copy holding, besides its manifest files, what a manifest leaves
// out: version control, dependencies nested in a kept and in a dropped
// directory, build output, an operating-system artifact, an empty directory,
// a FIFO, and links that leave the tree, lead to a directory or lead nowhere.
// A link to a file inside the tree is content like any file.
void write_worked_in_copy(const fs::path& dir, const fs::path& outside) {
  write_text(dir / "SKILL.md", "old");
  write_text(dir / "dropped.md", "dropped from the library");
  write_text(dir / "bin" / "run.sh", "echo old");
  write_text(dir / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_text(dir / "bin" / "node_modules" / "dep" / "index.js", "dep");
  write_text(dir / "retired" / "old.md", "retired");
  write_text(dir / "retired" / ".venv" / "pyvenv.cfg", "home = /usr");
  write_text(dir / "build" / "out.txt", "built");
  write_text(dir / ".DS_Store", "finder");
  fs::create_directories(dir / "logs");
  // ASSERT_EQ needs a function returning void, and on failure it returns from this helper only:
  // the calling test goes on, with the links below not made.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Tests call this twice with the same `outside`, once for the live copy and once for the
  // expected one, so the directory may already exist; create_directories accepts that.
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, dir / "shared");
  // A relative link is resolved from the directory that holds it, so "bin" means this copy's own
  // bin wherever the copy stands, and the link text is the same in each copy.
  fs::create_directory_symlink("bin", dir / "tools");
  fs::create_symlink("nowhere", dir / "dangling");
  fs::create_symlink("SKILL.md", dir / "alias.md");
}

// write_worked_in_copy after it received kNewFiles: the manifest's files
// replaced or gone, everything else as it was.
void write_expected_copy(const fs::path& dir, const fs::path& outside) {
  // Starting from the same helper means that an entry added to the old copy is expected to be
  // carried over, unless it is removed or rewritten below.
  write_worked_in_copy(dir, outside);
  // These three are content that kNewFiles does not name, alias.md included, as a link to a file
  // inside the tree. The directory "retired" stays because it still holds .venv.
  fs::remove(dir / "dropped.md");
  fs::remove(dir / "alias.md");
  fs::remove(dir / "retired" / "old.md");
  write_text(dir / "SKILL.md", "# new");
  write_text(dir / "bin" / "run.sh", "echo new");
  // Adds the execute bits to whatever mode the file already has: 0644 becomes 0755.
  fs::permissions(dir / "bin" / "run.sh",
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
}

TEST_F(MechanicsFs, TwoPhaseReplaceWritesFilesWithExecuteBits) {
  const fs::path target = base() / "skills" / "foo";
  write_text(target / "old.md", "old");
  ASSERT_TRUE(
      two_phase_replace(target, base() / "skills", base() / "skills", kNewFiles, kNewContents));
  EXPECT_EQ(read_text(target / "SKILL.md"), "# new");
  EXPECT_FALSE(fs::exists(target / "old.md"));
  // umask can only be read by setting it, so the old value is fetched with a dummy 0 and put back
  // at once. The expected modes follow from it: a mask of 022 gives 0644 and 0755, a mask of 077
  // gives 0600 and 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Contents without a source's bits: a new file's, by the executable mark,
  // never writable by group or others.
  EXPECT_EQ(mode_of(target / "SKILL.md"), 0644u & ~mask);
  EXPECT_EQ(mode_of(target / "bin" / "run.sh"), 0755u & ~mask);
  EXPECT_TRUE(hidden_working_entries(base()).empty());
}

TEST_F(MechanicsFs, TwoPhaseReplaceOntoMissingTargetOrDanglingLink) {
  const fs::path skills = base() / "skills";
  fs::create_directories(skills);
  ASSERT_TRUE(two_phase_replace(skills / "fresh", skills, skills, kNewFiles, kNewContents));
  EXPECT_EQ(read_text(skills / "fresh" / "SKILL.md"), "# new");

  // The name is taken although fs::exists, which follows links, would report nothing there.
  fs::create_symlink(base() / "nowhere", skills / "dangling");
  ASSERT_TRUE(two_phase_replace(skills / "dangling", skills, skills, kNewFiles, kNewContents));
  // symlink_status looks at the entry itself, so this holds only if a real directory took the
  // link's place; a link now leading to a directory would not pass.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(skills / "dangling")));
  EXPECT_TRUE(hidden_working_entries(base()).empty());
}

TEST_F(MechanicsFs, TwoPhaseReplaceRefusalsLeaveNothing) {
  const fs::path skills = base() / "skills";
  write_text(skills / "foo" / "SKILL.md", "old");
  const std::string before = tree_snapshot(base());

  // kNewFiles also lists bin/run.sh, for which no contents are given here.
  const auto missing =
      two_phase_replace(skills / "foo", skills, skills, kNewFiles, {{"SKILL.md", "# new"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::ContentFileMissing);

  // Contents are supplied for "../x", so the path itself is the only ground left for a refusal.
  const auto unsafe =
      two_phase_replace(skills / "foo", skills, skills, {file_entry("../x")}, {{"../x", "x"}});
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().code(), ErrorCode::UnsafeManifestPath);
  // The snapshot covers base() and not just the target, so a file that "../x" had put beside the
  // target, at skills/x, would show.
  EXPECT_EQ(tree_snapshot(base()), before);
}

// A version naming one path as a file and as a folder, or a name longer
// than the file system takes, fails coded (the system's words kept beside
// the code) and leaves nothing behind.
TEST_F(MechanicsFs, TwoPhaseReplaceCodesNamesTakenTwiceOrTooLong) {
  const fs::path skills = base() / "skills";
  fs::create_directories(skills);
  // Common file systems take at most 255 bytes for one name, so 300 is over the limit while the
  // path as a whole stays short.
  const std::string long_name(300, 'n');
  const struct {
    std::vector<records::ManifestFile> files;
    FileContents contents;
    ErrorCode code;
    int sys_errno;
  } cases[] = {
      {{file_entry("docs"), file_entry("docs/a.md")},
       {{"docs", "d"}, {"docs/a.md", "a"}},
       ErrorCode::PathExists,
       EEXIST},
      {{file_entry("SKILL.md"), file_entry(long_name)},
       {{"SKILL.md", "s"}, {long_name, "x"}},
       ErrorCode::NameTooLong,
       ENAMETOOLONG},
  };
  // Both cases use the same target, so the checks at the end of the first also make sure that the
  // second starts with nothing in place.
  for (const auto& each : cases) {
    const auto failed =
        two_phase_replace(skills / "foo", skills, skills, each.files, each.contents);
    ASSERT_FALSE(failed);
    // Comes after ASSERT_FALSE because there is an error to read only once the call is known to
    // have failed.
    SCOPED_TRACE(failed.error().text());
    EXPECT_EQ(failed.error().code(), each.code);
    EXPECT_EQ(failed.error().sys_errno(), each.sys_errno);
    // Callers get the errno through sys_errno(); the text must not carry the system's own wording
    // as well.
    EXPECT_EQ(failed.error().text().find("os error"), std::string::npos);
    EXPECT_FALSE(fs::exists(skills / "foo"));
    EXPECT_TRUE(hidden_working_entries(base()).empty());
  }
}

TEST_F(MechanicsFs, TwoPhaseReplaceCarriesOverWhatTheManifestLeavesOut) {
  const fs::path skills = base() / "skills";
  write_worked_in_copy(skills / "foo", base() / "outside");
  // The expected copy is built outside skills but with the same `outside` directory, so the
  // absolute link "shared" has the same target in both trees and the snapshots can be equal.
  write_expected_copy(base() / "expected", base() / "outside");
  ASSERT_TRUE(two_phase_replace(skills / "foo", skills, skills, kNewFiles, kNewContents));
  EXPECT_EQ(tree_snapshot(skills / "foo"), tree_snapshot(base() / "expected"));
  // The copies under base() contain .git and .DS_Store, so this passes only because
  // hidden_working_entries does not report every dot name.
  EXPECT_TRUE(hidden_working_entries(base()).empty());
}

TEST_F(MechanicsFs, CarriedDirectoriesMergeWithNewOnesAndOtherClashesChangeNothing) {
  const fs::path skills = base() / "skills";
  write_text(skills / "foo" / "SKILL.md", "old");
  write_text(skills / "foo" / "node_modules" / "old.js", "old dep");
  write_text(skills / "foo" / "build" / "out.txt", "built");
  // node_modules is on both sides here: the old copy's directory is carried over and the new
  // manifest puts a file into it. The result has to hold both files.
  ASSERT_TRUE(two_phase_replace(skills / "foo", skills, skills,
                                {file_entry("SKILL.md"), file_entry("node_modules/new.js")},
                                {{"SKILL.md", "# new"}, {"node_modules/new.js", "new dep"}}));
  EXPECT_EQ(read_text(skills / "foo" / "node_modules" / "old.js"), "old dep");
  EXPECT_EQ(read_text(skills / "foo" / "node_modules" / "new.js"), "new dep");
  EXPECT_EQ(read_text(skills / "foo" / "build" / "out.txt"), "built");

  // A new file where the old copy has a directory of its own: refused whole.
  const std::string before = tree_snapshot(base());
  // The first replacement carried build over, so the old copy still has it as a directory when
  // this manifest asks for a file of that name.
  const auto clash = two_phase_replace(skills / "foo", skills, skills,
                                       {file_entry("SKILL.md"), file_entry("build")},
                                       {{"SKILL.md", "# newer"}, {"build", "a file"}});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().code(), ErrorCode::PlaceTaken);
  // SKILL.md was also due to change, to "# newer", so an unchanged tree shows that the clash
  // stopped the whole replacement and not just the one file.
  EXPECT_EQ(tree_snapshot(base()), before);
  EXPECT_TRUE(hidden_working_entries(base()).empty());
}

TEST_F(MechanicsFs, TwoPhaseReplaceLosesNothingWhereverItFails) {
  const fs::path skills = base() / "skills";
  write_worked_in_copy(skills / "foo", base() / "outside");
  write_expected_copy(base() / "expected", base() / "outside");
  const std::string expected = tree_snapshot(base() / "expected");
  // Taken once, after the expected copy is written, because it covers all of base(). Each later
  // pass must start from exactly this state for the comparison to mean anything.
  const std::string before = tree_snapshot(base());
  // The loop has no upper bound because the number of operations is not fixed here. If a full run
  // makes k counted operations, passes 1 to k each meet one failure, and pass k + 1 meets none,
  // has to succeed and ends the loop.
  for (std::size_t n = 1;; ++n) {
    FailingFs failing(real_fs());
    failing.fail_at(n);
    const auto result =
        two_phase_replace(skills / "foo", skills, skills, kNewFiles, kNewContents, failing);
    if (!failing.injected()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(tree_snapshot(skills / "foo"), expected);
      break;
    }
    if (result) {
      // Only the deletion of the backup can fail after the swap; the new
      // content is in place with everything carried over, the rest of the
      // old one kept aside.
      EXPECT_EQ(tree_snapshot(skills / "foo"), expected) << n;
      // An ASSERT, since the next line reads element 0 and must not do so on an empty list.
      ASSERT_EQ(hidden_working_entries(base()).size(), 1u) << n;
      EXPECT_TRUE(hidden_working_entries(base())[0].starts_with("skills/.tarnix-copy-backup-"));
      // The backup lies inside skills and goes with it. remove_all deletes the link "shared"
      // without entering it, so `outside` survives, and the tree is back to what `before`
      // recorded.
      fs::remove_all(skills);
      write_worked_in_copy(skills / "foo", base() / "outside");
      continue;
    }
    // A reported failure must have put everything back, which is also why the next pass can start
    // without rebuilding the tree.
    EXPECT_EQ(tree_snapshot(base()), before) << "failure " << n << ": " << result.error();
    EXPECT_TRUE(hidden_working_entries(base()).empty()) << n;
  }
}

TEST_F(MechanicsFs, TwoPhaseReplaceRestoresTheTargetWhenTheSwapFails) {
  const fs::path skills = base() / "skills";
  write_text(skills / "foo" / "SKILL.md", "old");
  const std::string before = tree_snapshot(base());
  FailingFs failing(real_fs());
  // The first rename has already moved the old directory aside, so at this moment the target's
  // name is empty. Only this one rename fails; the way back has to work for the old directory to
  // return.
  failing.fail_at(2, fs_seam::Mutation::Rename);  // the staging onto the target
  const auto result =
      two_phase_replace(skills / "foo", skills, skills, kNewFiles, kNewContents, failing);
  ASSERT_FALSE(result);
  // The message says that the overwrite failed and the original directory was restored. Only its
  // start is compared, because the cause follows it.
  EXPECT_TRUE(result.error().text().starts_with("覆盖替换失败，已恢复原目录: ")) << result.error();
  EXPECT_EQ(tree_snapshot(base()), before);
}

TEST_F(MechanicsFs, TwoPhaseOverwriteNeedsAParent) {
  // std::filesystem gives "/" back as the parent_path of "/", not an empty path, so a test for an
  // empty parent alone would not notice this case. The message says that the target lacks a parent
  // directory.
  const auto result = two_phase_overwrite("/", manifest_of(kNewFiles), kNewContents);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "目标缺少父目录");
}

TEST_F(MechanicsFs, ReadDirectoryFilesInManifestOrder) {
  write_text(base() / "e" / "b.md", "B");
  write_text(base() / "e" / "a" / "x.md", "X");
  // Lists b.md before a/x.md, the reverse of name order; the expected contents below are written
  // in the manifest's order.
  const auto manifest = manifest_of({file_entry("b.md"), file_entry("a/x.md")});
  const auto read = read_directory_files(base() / "e", manifest);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (FileContents{{"b.md", "B"}, {"a/x.md", "X"}}));

  const auto missing = read_directory_files(base() / "e", manifest_of({file_entry("gone.md")}));
  ASSERT_FALSE(missing);
  // The error names the full path of the file, not the manifest's relative one, so the expected
  // text is put together from base().
  EXPECT_EQ(tarnix::testing::failure(missing.error()),
            "readFileFailed{path=" + (base() / "e" / "gone.md").string() +
                ",reason=No such file or directory (os error 2)}");
}

TEST_F(MechanicsFs, CopyDirRecursiveSkipsLinksAndSpecialFiles) {
  const fs::path src = base() / "src";
  write_text(src / "SKILL.md", "s");
  write_text(src / "sub" / "tool.sh", "t");
  // Mode 0700 is not what a newly created file usually gets, so finding it on the copy shows that
  // the mode came from the source.
  fs::permissions(src / "sub" / "tool.sh", fs::perms::owner_all);
  fs::create_symlink(src / "SKILL.md", src / "link");
  // Opening a FIFO for reading waits until somebody writes to it, so a copy that did not skip it
  // by type could hang here.
  ASSERT_EQ(::mkfifo((src / "fifo").c_str(), 0644), 0);
  // Neither dst nor dst/deep exists yet; the copy has to create the missing parents too.
  ASSERT_TRUE(copy_dir_recursive(src, base() / "dst" / "deep"));
  const fs::path dst = base() / "dst" / "deep";
  EXPECT_EQ(read_text(dst / "SKILL.md"), "s");
  EXPECT_EQ(mode_of(dst / "sub" / "tool.sh"), 0700u);
  // Asks about the entry itself, so a link that had been copied would be found even if it led
  // nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "fifo")));
}

TEST_F(MechanicsFs, MoveDirectoryRenamesWithinAVolume) {
  write_text(base() / "a" / "foo" / "SKILL.md", "s");
  fs::create_symlink("SKILL.md", base() / "a" / "foo" / "link");
  // lib/x does not exist beforehand, so the move also has to make the destination's parents.
  ASSERT_TRUE(move_directory(base() / "a" / "foo", base() / "lib" / "x" / "foo"));
  EXPECT_FALSE(fs::exists(base() / "a" / "foo"));
  EXPECT_TRUE(fs::is_symlink(base() / "lib" / "x" / "foo" / "link"));

  // A rename that fails for another reason than another volume is no cause
  // to copy.
  write_text(base() / "b" / "bar" / "SKILL.md", "b");
  FailingFs failing(real_fs());
  // A rename across volumes fails with EXDEV. The injected failure is a different error, so it has
  // to be reported as it is, with the source left in place.
  failing.fail_at(1, fs_seam::Mutation::Rename);
  const auto refused = move_directory(base() / "b" / "bar", base() / "lib" / "bar", failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(tarnix::testing::failure(refused.error()),
            "moveDirFailed{path=" + (base() / "b" / "bar").string() + ",reason=injected failure}");
  EXPECT_FALSE(fs::exists(base() / "lib" / "bar"));
  EXPECT_EQ(read_text(base() / "b" / "bar" / "SKILL.md"), "b");
}

// A second volume for cross-volume moves: /dev/shm when it is one.
class CrossVolume : public MechanicsFs {
 protected:
  // Skipping in SetUp keeps the test body from running and leaves other_ empty.
  void SetUp() override {
    auto other = ::tarnix::testing::other_volume(base(), "tarnix-move");
    if (!other) GTEST_SKIP() << "no second volume";
    other_ = *other;
  }
  // GoogleTest calls TearDown after a skipped SetUp too, hence the check for an empty path.
  void TearDown() override {
    if (!other_.empty()) fs::remove_all(other_);
  }
  // Can be called again after a pass has used up the source; the sweeps below rebuild it this way.
  void make_source() {
    write_text(source() / "SKILL.md", "s");
    write_text(source() / "sub" / "data.txt", "d");
  }
  // Lies on the other volume while the destinations are under base(), so a plain rename between
  // the two cannot work.
  fs::path source() const { return other_ / "foo"; }
  fs::path other_;
};

// The tree arrives as it stood: links as links (dangling ones and ones
// leaving the tree too), every mode kept, a read-only directory filled.
TEST_F(CrossVolume, CopiesTheTreeAsItStandsThenDeletesTheSource) {
  make_source();
  fs::create_symlink("SKILL.md", source() / "link");
  fs::create_symlink("../gone", source() / "sub" / "dangling");
  // Following this link instead of copying it would pull the whole of /usr into the destination.
  fs::create_directory_symlink("/usr", source() / "outside");
  write_text(source() / "run.sh", "#!/bin/sh\n");
  fs::permissions(source() / "run.sh", fs::perms(0750));
  // The modes are set last, when the directories are already filled: without write permission on
  // sub an ordinary user can add nothing more to it. The move meets the same problem when it fills
  // its copy.
  fs::permissions(source() / "sub", fs::perms(0500));
  fs::permissions(source(), fs::perms(0750));
  // Has to be taken before the move, which deletes the source.
  const std::string expected = tree_snapshot(source());
  const fs::path to = base() / "lib" / "foo";
  ASSERT_TRUE(move_directory(source(), to));
  EXPECT_FALSE(fs::exists(fs::symlink_status(source())));
  EXPECT_EQ(tree_snapshot(to), expected);
  EXPECT_EQ(mode_of(to), 0750u);
  EXPECT_TRUE(hidden_working_entries(other_).empty());
  EXPECT_TRUE(hidden_working_entries(base() / "lib").empty());
  // An ordinary user cannot delete entries from a read-only directory, so sub is made writable
  // again for the temporary tree to be removed.
  fs::permissions(to / "sub", fs::perms(0700));
}

// A FIFO, a socket or a device cannot be carried to another volume: the
// move is refused and nothing changes on either side.
TEST_F(CrossVolume, RefusesWhatCannotBeCarriedAndChangesNothing) {
  make_source();
  ASSERT_EQ(::mkfifo((source() / "sub" / "pipe").c_str(), 0600), 0);
  // Created ahead so that `before` already contains it; a parent directory made by the refused
  // move would otherwise count as a change.
  fs::create_directories(base() / "lib");
  const std::string before = tree_snapshot(base()) + "|" + tree_snapshot(other_);
  const auto result = move_directory(source(), base() / "lib" / "foo");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::SpecialFileAcrossVolumes);
  EXPECT_EQ(tree_snapshot(base()) + "|" + tree_snapshot(other_), before);
}

TEST_F(CrossVolume, NeverMergesIntoAnExistingDestination) {
  make_source();
  // The destination has a file that the source lacks, so a merge and a replacement would both
  // alter the snapshot.
  write_text(base() / "lib" / "foo" / "mine.txt", "m");
  const std::string before = tree_snapshot(base()) + tree_snapshot(other_);
  const auto result = move_directory(source(), base() / "lib" / "foo");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::MergeRefused);
  EXPECT_EQ(tree_snapshot(base()) + tree_snapshot(other_), before);
}

TEST_F(CrossVolume, LeavesTheSourceWholeWhereverItFails) {
  make_source();
  const fs::path to = base() / "lib" / "foo";
  fs::create_directories(base() / "lib");
  const std::string before = tree_snapshot(base()) + "|" + tree_snapshot(other_);
  // Works like the sweep over two_phase_replace, but compares both volumes, since a failed move
  // could leave traces on either.
  for (std::size_t n = 1;; ++n) {
    FailingFs failing(real_fs());
    failing.fail_at(n);
    const auto result = move_directory(source(), to, failing);
    if (!failing.injected()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_text(to / "sub" / "data.txt"), "d");
      EXPECT_FALSE(fs::exists(source()));
      break;
    }
    if (result) {
      // Only deleting the source after it was moved aside can fail once the
      // copy stands: the content is whole at the destination.
      EXPECT_EQ(read_text(to / "sub" / "data.txt"), "d") << n;
      // Only the copy is removed, not lib, because `before` includes an empty lib.
      fs::remove_all(to);
      // The source was moved aside under a drawn name, so it is found by listing. The names come
      // back relative to other_ and must be joined to it.
      for (const auto& left : hidden_working_entries(other_)) fs::remove_all(other_ / left);
      make_source();
      continue;
    }
    EXPECT_EQ(tree_snapshot(base()) + "|" + tree_snapshot(other_), before)
        << "failure " << n << ": " << result.error();
  }
}

// Every change from the Nth on fails, as when the process dies there: no
// clean-up can run.
class DeadFromFs final : public fs_seam::FileSystem {
 public:
  using Path = fs_seam::Path;
  explicit DeadFromFs(std::size_t n) : n_(n) {}
  bool died() const { return count_ >= n_; }
  // Lookups and reads go straight through and are not counted, so n steps through changes only.
  Result<fs_seam::FileStatus> lstat(const Path& p) override { return real_fs().lstat(p); }
  Result<fs_seam::FileStatus> stat(const Path& p) override { return real_fs().stat(p); }
  Result<Path> read_link(const Path& p) override { return real_fs().read_link(p); }
  Result<void> symlink(const Path& t, const Path& l) override {
    return alive() ? real_fs().symlink(t, l) : dead();
  }
  Result<void> rename(const Path& a, const Path& b) override {
    return alive() ? real_fs().rename(a, b) : dead();
  }
  Result<void> remove(const Path& p) override { return alive() ? real_fs().remove(p) : dead(); }
  // Counts as one change however many entries it deletes: it happens whole or not at all. The same
  // goes for create_dirs and for writing or copying a file, so no kill falls inside one of them.
  Result<void> remove_all(const Path& p) override {
    return alive() ? real_fs().remove_all(p) : dead();
  }
  Result<void> remove_all_at(const Path& d, const std::string& n) override {
    return alive() ? real_fs().remove_all_at(d, n) : dead();
  }
  Result<void> create_dir(const Path& p) override {
    return alive() ? real_fs().create_dir(p) : dead();
  }
  Result<void> create_dirs(const Path& p) override {
    return alive() ? real_fs().create_dirs(p) : dead();
  }
  Result<void> write_file(const Path& p, std::string_view b) override {
    return alive() ? real_fs().write_file(p, b) : dead();
  }
  Result<std::string> read_file(const Path& p) override { return real_fs().read_file(p); }
  Result<void> copy_file(const Path& a, const Path& b) override {
    return alive() ? real_fs().copy_file(a, b) : dead();
  }
  Result<void> chmod(const Path& p, std::uint32_t m) override {
    return alive() ? real_fs().chmod(p, m) : dead();
  }
  Result<Path> canonicalize(const Path& p) override { return real_fs().canonicalize(p); }
  Result<std::vector<fs_seam::DirEntry>> list_dir(const Path& p) override {
    return real_fs().list_dir(p);
  }

 private:
  // Counts first, then compares. With n_ = 3, changes 1 and 2 go through, and the third and all
  // later ones fail. With n_ = 1 nothing is changed at all.
  bool alive() { return ++count_ < n_; }
  static Result<void> dead() {
    // The error must not be EXDEV, or a killed rename would look like a move to another volume.
    return IoErr(EBADF, "dead: killed (os error 9)", "killed (os error 9)");
  }
  // Number of the first change that fails, counted from 1.
  std::size_t n_;
  std::size_t count_ = 0;
};

TEST_F(CrossVolume, AKilledMoveLeavesNoVisibleHalfCopy) {
  // Twelve small files add many changes to the copying stage, so many of the kills fall while the
  // copy is half done.
  for (int i = 0; i < 12; ++i) write_text(source() / "ref" / ("n" + std::to_string(i)), "x");
  make_source();
  const std::string whole = tree_snapshot(source());
  const fs::path to = base() / "lib" / "foo";
  for (std::size_t n = 1;; ++n) {
    DeadFromFs dying(n);
    (void)move_directory(source(), to, dying);  // judged by what it left on disk
    // Fewer than n changes were asked for, so the move ran to its end and a larger n would show
    // nothing new.
    if (!dying.died()) break;
    // The destination is absent or whole, and the source whole at its place
    // or (once the copy stands) moved aside beside it.
    if (fs::exists(to)) {
      EXPECT_EQ(tree_snapshot(to), whole) << "killed at change " << n;
    }
    // The existence check comes first so that no snapshot is taken of a source that is gone.
    const bool source_whole = fs::exists(source()) && tree_snapshot(source()) == whole;
    EXPECT_TRUE(source_whole || fs::exists(to)) << "killed at change " << n;
    // Both sides are wiped whole because a killed move leaves its working entries behind under
    // drawn names. other_ itself is then made again for the next pass.
    fs::remove_all(base() / "lib");
    fs::remove_all(other_);
    fs::create_directories(other_);
    for (int i = 0; i < 12; ++i) write_text(source() / "ref" / ("n" + std::to_string(i)), "x");
    make_source();
  }
}

TEST_F(CrossVolume, KeepingTheSourceLeavesItWholeAtItsDrawnName) {
  make_source();
  const std::string whole = tree_snapshot(source());
  const fs::path to = base() / "lib" / "foo";
  // The names are drawn before anything moves, so the caller knows beforehand where the unfinished
  // copy and the source set aside will be.
  const auto names = draw_move_names(source(), to);
  ASSERT_TRUE(names) << names.error();
  // Each working name sits beside the path it belongs to, incoming next to the destination and
  // source_aside next to the source, so the renames to and from them stay within one volume.
  EXPECT_EQ(names->incoming.parent_path(), to.parent_path());
  EXPECT_TRUE(names->incoming.filename().string().starts_with(".tarnix-move-copy-"));
  EXPECT_EQ(names->source_aside.parent_path(), other_);
  const auto kept = move_directory_keeping_source(source(), to, *names);
  ASSERT_TRUE(kept) << kept.error();
  // True means that the source still exists, at source_aside, and that deleting it is left to the
  // caller.
  EXPECT_TRUE(*kept);
  EXPECT_FALSE(fs::exists(source()));
  EXPECT_FALSE(fs::exists(names->incoming));
  EXPECT_EQ(tree_snapshot(names->source_aside), whole);
  EXPECT_EQ(tree_snapshot(to), whole);

  // Within one volume the rename is the move: nothing kept.
  const auto back = draw_move_names(to, base() / "again" / "foo");
  // Names are drawn here too, although a move within one volume turns out not to need them.
  ASSERT_TRUE(back);
  const auto renamed = move_directory_keeping_source(to, base() / "again" / "foo", *back);
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_FALSE(*renamed);
  EXPECT_FALSE(fs::exists(back->source_aside));
}

TEST_F(CrossVolume, SourceThatCannotBeDeletedStaysAndTheCopyGoes) {
  make_source();
  const fs::path to = base() / "lib" / "foo";
  const std::string before = tree_snapshot(other_);
  FailingFs failing(real_fs());
  // Renames: the cross-volume attempt (refused by the system, still
  // counted), the finished copy into place, then moving the source aside.
  failing.fail_at(3, fs_seam::Mutation::Rename);
  const auto result = move_directory(source(), to, failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::SourceRemoveFailed);
  // The source is back under its own name and, as the next check shows, the finished copy has been
  // taken away again, so the content does not end up in two places.
  EXPECT_EQ(tree_snapshot(other_), before);
  EXPECT_FALSE(fs::exists(to));
}

TEST_F(MechanicsFs, StageDiscardAndRestore) {
  const fs::path skills = base() / "skills";
  write_text(skills / "a" / "f", "a");
  fs::create_symlink(base() / "nowhere", skills / "b");
  write_text(skills / "c", "c");

  // A path that does not exist is no error: the call succeeds and returns an empty optional.
  EXPECT_EQ(*stage_removal(skills / "missing", kUninstallPrefix), std::nullopt);

  std::vector<StagedPath> staged;
  // One of each kind: "a" is a directory, "b" a link that leads nowhere, "c" a plain file.
  for (const char* name : {"a", "b", "c"}) {
    const auto moved = stage_removal(skills / name, kUninstallPrefix);
    // Two layers are checked: whether the call succeeded, and whether it had something to move.
    ASSERT_TRUE(moved && *moved) << name;
    const std::string staged_name = (*moved)->filename().string();
    EXPECT_TRUE(staged_name.starts_with(".tarnix-uninstall-")) << staged_name;
    // 18 characters of prefix, 36 drawn ones, a dash and the one-letter name make 56.
    EXPECT_EQ(staged_name.size(), std::string(".tarnix-uninstall-").size() + 36 + 1 + 1);
    EXPECT_TRUE(staged_name.ends_with(std::string("-") + name));
    staged.push_back({skills / name, **moved});
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(skills / "b")));
  // Index 1 is "b" only until the older pair is inserted at the front below.
  fs::remove(staged[1].staged);  // gone meanwhile: skipped
  // An older pair that also names "c": walked newest first, "c" is back
  // before that pair is reached, so its rename fails and is ignored; walked
  // oldest first, the directory "extra" would have taken the place of "c".
  write_text(base() / "extra" / "x", "x");
  staged.insert(staged.begin(), StagedPath{skills / "c", base() / "extra"});
  restore_staged_paths(staged);
  EXPECT_EQ(read_text(skills / "a" / "f"), "a");
  EXPECT_EQ(read_text(skills / "c"), "c");
  // A directory cannot be renamed onto a plain file, so extra stays where it was once "c" is back.
  EXPECT_TRUE(fs::exists(base() / "extra" / "x"));
  EXPECT_TRUE(hidden_working_entries(skills).empty());

  const auto into =
      stage_removal_into(skills / "a", base() / "backups" / "deep", kLibraryRemovePrefix);
  ASSERT_TRUE(into && *into);
  EXPECT_EQ((*into)->parent_path(), base() / "backups" / "deep");
  ASSERT_TRUE(discard_staged_path(**into));
  EXPECT_FALSE(fs::exists(**into));

  // Unlike stage_removal, discarding a path that is already gone is reported as an error.
  const auto gone = discard_staged_path(**into);
  ASSERT_FALSE(gone);
  EXPECT_EQ(tarnix::testing::failure(gone.error()),
            "snapshotMissing{path=" + (*into)->string() +
                ",reason=No such file or directory (os error 2)}");
  const auto no_parent = stage_removal("/", kSwitchPrefix);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().text(), "目标缺少父目录: /");
}

TEST_F(MechanicsFs, DiscardRemovesALinkNotItsTarget) {
  write_text(base() / "keep" / "f", "k");
  // The link carries a staged name, as if a linked skill had been staged; deleting through it
  // would empty "keep".
  fs::create_directory_symlink(base() / "keep", base() / ".tarnix-switch-x-keep");
  ASSERT_TRUE(discard_staged_path(base() / ".tarnix-switch-x-keep"));
  EXPECT_EQ(read_text(base() / "keep" / "f"), "k");
}

class LibraryFs : public MechanicsFs {
 protected:
  // Kept one level down in "home" because the working directories .tarnix-staging and
  // .tarnix-backups are made beside the root, not in it.
  fs::path root() const { return base() / "home" / "skills"; }
  const records::SkillManifest manifest_ = manifest_of(kNewFiles);
};

TEST_F(LibraryFs, InstallIntoLibraryWritesANewEntity) {
  const auto entity = install_into_library(root(), ".spaces/w1/foo", manifest_, kNewContents);
  ASSERT_TRUE(entity) << entity.error();
  // The returned path starts from the resolved root, which differs from root() if the temporary
  // folder is reached through a link. canonical needs an existing path, so it can be called only
  // after the install has created the root.
  EXPECT_EQ(*entity, fs::canonical(root()) / ".spaces" / "w1" / "foo");
  EXPECT_EQ(read_text(*entity / "bin" / "run.sh"), "echo new");
  // The staging directory itself stays after an install; only its contents must be gone.
  EXPECT_TRUE(fs::is_directory(base() / "home" / ".tarnix-staging"));
  EXPECT_TRUE(fs::is_empty(base() / "home" / ".tarnix-staging"));

  const auto bad = install_into_library(root(), "../escape", manifest_, kNewContents);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "非法 rel_path: ../escape");
}

TEST_F(LibraryFs, InstallIntoLibraryRefusesAnythingAlreadyThere) {
  fs::create_directories(root());
  // A dangling link counts as taken, though fs::exists would deny that anything is there.
  fs::create_symlink(base() / "nowhere", root() / "foo");
  const auto result = install_into_library(root(), "foo", manifest_, kNewContents);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::LibraryEntityExists);
  // The refusal comes before any staging starts, so not even the staging directory is created.
  EXPECT_FALSE(fs::exists(base() / "home" / ".tarnix-staging"));
}

TEST_F(LibraryFs, InstallIntoLibraryLeavesNoStagingWhereverItFails) {
  // The parents and the staging directory are made ahead. Otherwise a failed run could leave them
  // behind as new empty directories and differ from `before`.
  fs::create_directories(root() / ".spaces" / "w1");
  fs::create_directories(base() / "home" / ".tarnix-staging");
  const std::string before = tree_snapshot(base());
  for (std::size_t n = 1;; ++n) {
    FailingFs failing(real_fs());
    failing.fail_at(n);
    const auto result =
        install_into_library(root(), ".spaces/w1/foo", manifest_, kNewContents, failing);
    if (!failing.injected()) {
      ASSERT_TRUE(result) << result.error();
      break;
    }
    // Each injected failure must fail the install: with no old content there is no backup whose
    // deletion could go wrong after the new entity is in place.
    ASSERT_FALSE(result) << n;
    EXPECT_EQ(tree_snapshot(base()), before) << "failure " << n << ": " << result.error();
  }
}

TEST_F(LibraryFs, OverwriteLibraryEntityLosesNothingWhereverItFails) {
  write_text(root() / ".spaces" / "w1" / "foo" / "SKILL.md", "old");
  // r.md is content the new manifest does not name, so it goes, while .git in the same directory
  // is carried over and keeps refs alive.
  write_text(root() / ".spaces" / "w1" / "foo" / "refs" / "r.md", "r");
  write_text(root() / ".spaces" / "w1" / "foo" / "refs" / ".git" / "HEAD", "main");
  // Both working directories exist before the snapshot, so creating them does not count as a
  // change.
  fs::create_directories(base() / "home" / ".tarnix-staging");
  fs::create_directories(base() / "home" / ".tarnix-backups");
  const std::string before = tree_snapshot(base());
  for (std::size_t n = 1;; ++n) {
    FailingFs failing(real_fs());
    failing.fail_at(n);
    const auto result =
        overwrite_library_entity(root(), ".spaces/w1/foo", manifest_, kNewContents, failing);
    if (!failing.injected()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_text(root() / ".spaces" / "w1" / "foo" / "SKILL.md"), "# new");
      EXPECT_EQ(read_text(root() / ".spaces" / "w1" / "foo" / "refs" / ".git" / "HEAD"), "main");
      EXPECT_FALSE(fs::exists(root() / ".spaces" / "w1" / "foo" / "refs" / "r.md"));
      EXPECT_TRUE(fs::is_empty(base() / "home" / ".tarnix-backups"));
      EXPECT_TRUE(fs::is_empty(base() / "home" / ".tarnix-staging"));
      break;
    }
    if (result) {  // the backup deletion failed after the swap
      EXPECT_EQ(read_text(root() / ".spaces" / "w1" / "foo" / "SKILL.md"), "# new") << n;
      EXPECT_EQ(read_text(root() / ".spaces" / "w1" / "foo" / "refs" / ".git" / "HEAD"), "main");
      // The leftover backup lies under home, so all of home is dropped and rebuilt to match
      // `before`, the two empty working directories included.
      fs::remove_all(base() / "home");
      write_text(root() / ".spaces" / "w1" / "foo" / "SKILL.md", "old");
      write_text(root() / ".spaces" / "w1" / "foo" / "refs" / "r.md", "r");
      write_text(root() / ".spaces" / "w1" / "foo" / "refs" / ".git" / "HEAD", "main");
      fs::create_directories(base() / "home" / ".tarnix-staging");
      fs::create_directories(base() / "home" / ".tarnix-backups");
      continue;
    }
    EXPECT_EQ(tree_snapshot(base()), before) << "failure " << n << ": " << result.error();
  }
}

TEST_F(LibraryFs, CleanupOrphanedStagingEmptiesTheStagingDirectory) {
  // With no staging directory there is nothing to do: the result is a count of 0, not an error.
  EXPECT_EQ(*cleanup_orphaned_staging(root()), 0u);

  const fs::path staging = base() / "home" / ".tarnix-staging";
  write_text(staging / "3f2b8c1e-9a4d-4e7f-8b21-5c6d7e8f9a0b" / "SKILL.md", "s");
  write_text(staging / "import-abc" / "deep" / "f", "f");
  write_text(staging / "stray.txt", "x");
  write_text(base() / "outside" / "keep.txt", "k");
  fs::create_directory_symlink(base() / "outside", staging / "link");
  const auto removed = cleanup_orphaned_staging(root());
  ASSERT_TRUE(removed) << removed.error();
  // Counts the entries directly inside staging, whatever they contain: two directories, a file and
  // a link make 4.
  EXPECT_EQ(*removed, 4u);
  EXPECT_TRUE(fs::is_empty(staging));
  EXPECT_EQ(read_text(base() / "outside" / "keep.txt"), "k");

  write_text(staging / "a" / "f", "a");
  write_text(staging / "b" / "f", "b");
  FailingFs failing(real_fs());
  failing.fail_at(1);
  const auto stopped = cleanup_orphaned_staging(root(), failing);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), ErrorCode::ClearStagingDirFailed);
  // The clean-up stops at its first failure and does not go on to the other entries, so "b" is
  // still there even when "a" was the one that failed.
  EXPECT_TRUE(fs::exists(staging / "b" / "f"));
}

// Swaps the directory it lists for a link to `elsewhere` right after
// listing it, as another process could between the listing and the
// removals.
class SwapAfterListingFs final : public fs_seam::FileSystem {
 public:
  using Path = fs_seam::Path;
  explicit SwapAfterListingFs(Path elsewhere) : elsewhere_(std::move(elsewhere)) {}
  Result<fs_seam::FileStatus> lstat(const Path& p) override { return real_fs().lstat(p); }
  Result<fs_seam::FileStatus> stat(const Path& p) override { return real_fs().stat(p); }
  Result<Path> read_link(const Path& p) override { return real_fs().read_link(p); }
  Result<void> symlink(const Path& t, const Path& l) override { return real_fs().symlink(t, l); }
  Result<void> rename(const Path& a, const Path& b) override { return real_fs().rename(a, b); }
  Result<void> remove(const Path& p) override { return real_fs().remove(p); }
  Result<void> remove_all(const Path& p) override { return real_fs().remove_all(p); }
  // The directory and the entry's name arrive separately, so the real file system can refuse when
  // the directory has become a link.
  Result<void> remove_all_at(const Path& d, const std::string& n) override {
    return real_fs().remove_all_at(d, n);
  }
  Result<void> create_dir(const Path& p) override { return real_fs().create_dir(p); }
  Result<void> create_dirs(const Path& p) override { return real_fs().create_dirs(p); }
  Result<void> write_file(const Path& p, std::string_view b) override {
    return real_fs().write_file(p, b);
  }
  Result<std::string> read_file(const Path& p) override { return real_fs().read_file(p); }
  Result<void> copy_file(const Path& a, const Path& b) override {
    return real_fs().copy_file(a, b);
  }
  Result<void> chmod(const Path& p, std::uint32_t m) override { return real_fs().chmod(p, m); }
  Result<Path> canonicalize(const Path& p) override { return real_fs().canonicalize(p); }
  // The one operation that differs from the real file system. The caller gets the names of the
  // real directory, but from then on the path leads to elsewhere_.
  Result<std::vector<fs_seam::DirEntry>> list_dir(const Path& p) override {
    auto entries = real_fs().list_dir(p);
    // The real directory is renamed, not deleted, because its name must be free before the link
    // can be created there.
    fs::rename(p, p.string() + ".moved");
    fs::create_directory_symlink(elsewhere_, p);
    return entries;
  }

 private:
  Path elsewhere_;
};

TEST_F(LibraryFs, CleanupOrphanedStagingNeverFollowsALink) {
  const fs::path staging = base() / "home" / ".tarnix-staging";
  const fs::path elsewhere = base() / "elsewhere";
  // Uses the same names, "a" and "b", as the staging directory below, so removals that followed
  // the link would find something to delete and change the snapshot.
  write_text(elsewhere / "a" / "f", "a");
  write_text(elsewhere / "b", "b");
  const std::string kept = tree_snapshot(elsewhere);

  // The staging path itself is a link: skipped, nothing removed.
  fs::create_directories(base() / "home");
  fs::create_directory_symlink(elsewhere, staging);
  const auto skipped = cleanup_orphaned_staging(root());
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(*skipped, 0u);
  EXPECT_TRUE(fs::is_symlink(staging));
  EXPECT_EQ(tree_snapshot(elsewhere), kept);

  // A real staging directory swapped for a link after it was listed: the
  // removals refuse to go through the link.
  fs::remove(staging);
  write_text(staging / "a" / "f", "old");
  write_text(staging / "b", "old");
  SwapAfterListingFs swapping(elsewhere);
  const auto refused = cleanup_orphaned_staging(root(), swapping);
  EXPECT_FALSE(refused);
  EXPECT_EQ(tree_snapshot(elsewhere), kept);
}

}  // namespace
}  // namespace tarnix::library::deploy
