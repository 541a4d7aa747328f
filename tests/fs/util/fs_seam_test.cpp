// The real file-system seam and the FailingFs decorator, on real temporary
// directories with real links.
#include "util/fs_seam.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/failing_fs.h"
#include "support/temp_dir.h"

namespace tarnix::fs_seam {
namespace {

namespace stdfs = std::filesystem;

// Fixture that gives each test a temporary root of its own and the real seam to act on. Set-up and
// checks go mostly through std::filesystem, so a mistake in the seam can't hide itself by being on
// both sides of a comparison.
class FsTest : public ::testing::Test {
 protected:
  // An empty root would turn every root_ / rel into a path relative to the working directory, and
  // the tests remove whole trees. A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(root_.empty()); }

  // Makes missing parents first, so a nested name such as "tree/sub/deeper/b.txt" needs no earlier
  // make_dir. The stream is a temporary: it is flushed and closed at the end of its statement,
  // before the caller looks at the file.
  Path make_file(const Path& rel, const std::string& content = "data") {
    const Path p = root_ / rel;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  Path make_dir(const Path& rel) {
    stdfs::create_directories(root_ / rel);
    return root_ / rel;
  }

  FileSystem& fs_ = real_fs();
  // Must stay above root_: members are initialised in the order of declaration, and root_ is bound
  // from temp_.
  testing::TempDir temp_;
  const Path& root_ = temp_.path();
};

TEST_F(FsTest, LstatReportsTypesWithoutFollowingLinks) {
  const Path file = make_file("f.txt", "12345");
  const Path dir = make_dir("d");
  stdfs::create_symlink(dir, root_ / "link-to-dir");
  // The target is never created, so lstat has a link to report while stat finds nothing at its
  // end.
  stdfs::create_symlink(root_ / "nowhere", root_ / "dangling");

  auto st = fs_.lstat(file);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->type, FileType::Regular);
  EXPECT_EQ(st->size, 5u);
  // A margin of one minute either way tolerates clock granularity, yet catches an mtime converted
  // with the wrong unit or epoch.
  const auto age = std::chrono::system_clock::now() - st->mtime;
  EXPECT_LT(age, std::chrono::minutes(1));
  EXPECT_GT(age, -std::chrono::minutes(1));

  EXPECT_EQ(fs_.lstat(dir)->type, FileType::Directory);
  EXPECT_EQ(fs_.lstat(root_ / "link-to-dir")->type, FileType::Symlink);
  EXPECT_EQ(fs_.stat(root_ / "link-to-dir")->type, FileType::Directory);
  EXPECT_EQ(fs_.lstat(root_ / "dangling")->type, FileType::Symlink);
  // Following a link to nothing gives the same answer as an absent path: a successful result of
  // type Missing, not an error.
  EXPECT_EQ(fs_.stat(root_ / "dangling")->type, FileType::Missing);
}

TEST_F(FsTest, MissingIsNotAnError) {
  const Path file = make_file("f.txt");
  // Three ways to be missing: the last name is absent, its parent is absent too, and a parent is a
  // regular file. The system reports the last as ENOTDIR rather than ENOENT, so both numbers have
  // to become Missing.
  for (const Path& p : {root_ / "absent", root_ / "absent" / "deeper", file / "under-a-file"}) {
    auto st = fs_.lstat(p);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->type, FileType::Missing);
    EXPECT_FALSE(st->exists());
    auto followed = fs_.stat(p);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_FALSE(followed->exists());
  }
}

TEST_F(FsTest, ModeAndChmod) {
  const Path file = make_file("f.txt");
  ASSERT_TRUE(fs_.chmod(file, 0640));
  // The mode holds the permission bits alone. A raw st_mode would carry the file type as well,
  // 0100640 for this regular file, and the comparison would fail.
  EXPECT_EQ(fs_.lstat(file)->mode, 0640u);
  ASSERT_TRUE(fs_.chmod(file, 0755));
  EXPECT_EQ(fs_.stat(file)->mode, 0755u);
  const auto err = fs_.chmod(root_ / "absent", 0644);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(),
            "chmod " + (root_ / "absent").string() + ": No such file or directory (os error 2)");
}

TEST_F(FsTest, SymlinkAndReadLink) {
  const Path dir = make_dir("d");
  // The target text is stored as given. A relative one is resolved from the directory of the link,
  // not the working directory, which is why stat on rel-link below finds the directory d.
  ASSERT_TRUE(fs_.symlink("d", root_ / "rel-link"));
  ASSERT_TRUE(fs_.symlink(dir, root_ / "abs-link"));
  EXPECT_EQ(*fs_.read_link(root_ / "rel-link"), Path("d"));
  EXPECT_EQ(*fs_.read_link(root_ / "abs-link"), dir);
  EXPECT_EQ(fs_.stat(root_ / "rel-link")->type, FileType::Directory);

  // An existing name is not replaced. The text gives the link first and its target after the
  // arrow, the reverse of the argument order.
  const auto exists = fs_.symlink("d", root_ / "rel-link");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().text(),
            "symlink " + (root_ / "rel-link").string() + " -> d: File exists (os error 17)");
  EXPECT_EQ(exists.error().kind(), ErrorKind::Io);
  EXPECT_EQ(exists.error().sys_errno(), EEXIST);
  EXPECT_EQ(exists.error().reason(), "File exists (os error 17)");
  EXPECT_FALSE(fs_.read_link(dir));  // not a link

  // readlink(2) cuts a target that doesn't fit its buffer without an error, so a thousand bytes
  // check that the seam gives back the whole text. The target need not exist for the link to be
  // made.
  const std::string long_target(1000, 'x');
  ASSERT_TRUE(fs_.symlink(long_target, root_ / "long"));
  EXPECT_EQ(fs_.read_link(root_ / "long")->string(), long_target);
}

TEST_F(FsTest, RemoveOnLinkToDirectoryRemovesOnlyTheLink) {
  const Path dir = make_dir("target");
  make_file("target/keep.txt");
  ASSERT_TRUE(fs_.symlink(dir, root_ / "link"));
  // The link points at a directory that is not empty: had remove followed it, the call would have
  // failed instead of succeeding.
  ASSERT_TRUE(fs_.remove(root_ / "link"));
  EXPECT_FALSE(fs_.lstat(root_ / "link")->exists());
  EXPECT_TRUE(stdfs::exists(dir / "keep.txt"));
}

TEST_F(FsTest, RemoveFileEmptyDirectoryAndFailures) {
  const Path file = make_file("f.txt");
  const Path empty = make_dir("empty");
  const Path full = make_dir("full");
  make_file("full/x");
  ASSERT_TRUE(fs_.remove(file));
  ASSERT_TRUE(fs_.remove(empty));
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_FALSE(stdfs::exists(empty));

  // remove is not recursive: a directory that still has an entry is refused and left for
  // remove_all.
  const auto not_empty = fs_.remove(full);
  ASSERT_FALSE(not_empty);
  EXPECT_EQ(not_empty.error().text(),
            "remove " + full.string() + ": Directory not empty (os error 39)");
  // A failed call is an I/O error with the system's number and its words.
  EXPECT_EQ(not_empty.error().kind(), ErrorKind::Io);
  EXPECT_EQ(not_empty.error().sys_errno(), ENOTEMPTY);
  EXPECT_EQ(not_empty.error().reason(), "Directory not empty (os error 39)");
  // Absence is an error here, unlike in lstat and stat, and unlike std::filesystem::remove, which
  // returns false for it.
  const auto missing = fs_.remove(root_ / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "remove " + (root_ / "absent").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().sys_errno(), ENOENT);
  EXPECT_EQ(missing.error().reason(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, RemoveAllDoesNotFollowLinksOutOfTheTree) {
  const Path outside = make_dir("outside");
  make_file("outside/precious.txt", "keep me");
  const Path outside_file = make_file("outside-file.txt", "keep me too");
  const Path tree = make_dir("tree");
  make_file("tree/a.txt");
  make_file("tree/sub/deeper/b.txt");
  make_dir("tree/sub/empty");
  // Links to a directory and to a file, at different depths, plus a dangling one. A walk that
  // followed any of the first three would reach the entries outside the tree that are checked at
  // the end.
  stdfs::create_symlink(outside, tree / "link-out");
  stdfs::create_symlink(outside, tree / "sub" / "deeper" / "link-out");
  stdfs::create_symlink(outside_file, tree / "sub" / "file-link");
  stdfs::create_symlink(root_ / "nowhere", tree / "dangling");

  ASSERT_TRUE(fs_.remove_all(tree));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tree)));
  EXPECT_TRUE(stdfs::exists(outside / "precious.txt"));
  EXPECT_TRUE(stdfs::exists(outside_file));
}

TEST_F(FsTest, RemoveAllOnLinkFileAndMissing) {
  const Path outside = make_dir("outside");
  make_file("outside/precious.txt");
  stdfs::create_symlink(outside, root_ / "link");
  ASSERT_TRUE(fs_.remove_all(root_ / "link"));
  // symlink_status looks at the link itself. A plain exists(path) follows it, and would also say
  // false for a link left behind whose target had gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root_ / "link")));
  EXPECT_TRUE(stdfs::exists(outside / "precious.txt"));

  const Path file = make_file("f.txt");
  ASSERT_TRUE(fs_.remove_all(file));
  EXPECT_FALSE(stdfs::exists(file));

  // A missing root is an error, where std::filesystem::remove_all would report zero entries
  // removed. Callers that accept absence have to deal with it themselves.
  const auto missing = fs_.remove_all(root_ / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(system_error_of(missing.error().text()), "No such file or directory (os error 2)");
}

TEST_F(FsTest, RemoveAllAtNeverGoesThroughALink) {
  const Path outside = make_dir("outside");
  make_file("outside/tree/precious.txt", "keep me");
  make_file("dir/tree/a.txt");
  stdfs::create_symlink(outside, root_ / "dir" / "tree" / "link-out");
  stdfs::create_symlink(outside, root_ / "dir" / "link");
  // The directory and the name inside it are passed apart. The name may be a tree or a link; the
  // next call removes the link as an entry and leaves its target alone.
  ASSERT_TRUE(fs_.remove_all_at(root_ / "dir", "tree"));
  ASSERT_TRUE(fs_.remove_all_at(root_ / "dir", "link"));
  EXPECT_TRUE(stdfs::is_empty(root_ / "dir"));
  EXPECT_TRUE(stdfs::exists(outside / "tree" / "precious.txt"));

  // The directory itself a link: refused, nothing behind it touched.
  stdfs::create_symlink(outside, root_ / "via");
  // "outside" does hold an entry called "tree", so following the link would find something to
  // delete. The error is about the directory argument: a link is not a directory.
  const auto refused = fs_.remove_all_at(root_ / "via", "tree");
  ASSERT_FALSE(refused);
  EXPECT_EQ(system_error_of(refused.error().text()), "Not a directory (os error 20)");
  EXPECT_TRUE(stdfs::exists(outside / "tree" / "precious.txt"));
  // The name has to stay inside the directory: joined to root_ / "dir", this one would climb back
  // out and name the "outside" directory.
  EXPECT_FALSE(fs_.remove_all_at(root_ / "dir", "../outside"));
  EXPECT_TRUE(stdfs::exists(outside / "tree" / "precious.txt"));
}

TEST_F(FsTest, RemoveAllDeepTree) {
  Path deep = root_ / "deep";
  // Sixty nested levels, about 360 bytes of path below "deep". No level can go before the one
  // inside it, so the removal has to reach the bottom and work its way up.
  for (int i = 0; i < 60; ++i) deep /= "level";
  stdfs::create_directories(deep);
  std::ofstream(deep / "f") << "x";
  ASSERT_TRUE(fs_.remove_all(root_ / "deep"));
  EXPECT_FALSE(stdfs::exists(root_ / "deep"));
}

TEST_F(FsTest, Rename) {
  const Path a = make_file("a.txt", "A");
  const Path b = make_file("b.txt", "B");
  ASSERT_TRUE(fs_.rename(a, b));  // replaces
  EXPECT_FALSE(stdfs::exists(a));
  EXPECT_EQ(*fs_.read_file(b), "A");

  make_file("dir/inner.txt", "I");
  // A directory moves with its content, without being emptied first.
  ASSERT_TRUE(fs_.rename(root_ / "dir", root_ / "moved"));
  EXPECT_EQ(*fs_.read_file(root_ / "moved" / "inner.txt"), "I");

  // The first rename already took a.txt away, so it now serves as the missing source.
  const auto missing = fs_.rename(a, root_ / "c.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "rename " + a.string() + " -> " + (root_ / "c.txt").string() +
                                        ": No such file or directory (os error 2)");

  // A link is renamed as a link.
  stdfs::create_symlink(root_ / "moved", root_ / "link");
  ASSERT_TRUE(fs_.rename(root_ / "link", root_ / "link2"));
  EXPECT_EQ(fs_.lstat(root_ / "link2")->type, FileType::Symlink);
}

TEST_F(FsTest, WriteAndReadFiles) {
  const Path file = root_ / "bytes.bin";
  // The length is passed because the literal holds a NUL: without it the string would end after
  // "a" and neither the NUL nor the 0xff byte would be tested.
  const std::string bytes("a\0b\xff\n", 5);
  ASSERT_TRUE(fs_.write_file(file, bytes));
  EXPECT_EQ(*fs_.read_file(file), bytes);
  ASSERT_TRUE(fs_.write_file(file, "short"));  // truncates
  EXPECT_EQ(*fs_.read_file(file), "short");
  // "short" is five bytes long, just like the content it replaced, so this empty write is the one
  // that shows old bytes are dropped: without truncation "short" would be read back.
  ASSERT_TRUE(fs_.write_file(file, ""));
  EXPECT_EQ(*fs_.read_file(file), "");

  // 3145745 bytes: large enough to need several rounds with any modest buffer, and the odd 17
  // leave a last round that is only partly filled.
  const std::string big(3 * 1024 * 1024 + 17, 'z');
  ASSERT_TRUE(fs_.write_file(root_ / "big", big));
  EXPECT_EQ(*fs_.read_file(root_ / "big"), big);

  // write_file does not make missing parents; that is left to create_dirs.
  const auto no_parent = fs_.write_file(root_ / "absent" / "f", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().text(), "write " + (root_ / "absent" / "f").string() +
                                          ": No such file or directory (os error 2)");
  const auto unreadable = fs_.read_file(root_ / "absent");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(),
            "read " + (root_ / "absent").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs_.read_file(root_));  // a directory
}

TEST_F(FsTest, CreateDirAndCreateDirs) {
  ASSERT_TRUE(fs_.create_dir(root_ / "one"));
  EXPECT_TRUE(stdfs::is_directory(root_ / "one"));
  // create_dir is strict, so success means that this call made the directory. create_dirs below
  // accepts one that is already there.
  const auto twice = fs_.create_dir(root_ / "one");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(),
            "create_dir " + (root_ / "one").string() + ": File exists (os error 17)");
  EXPECT_FALSE(fs_.create_dir(root_ / "a" / "b"));  // parent missing

  ASSERT_TRUE(fs_.create_dirs(root_ / "a" / "b" / "c"));
  EXPECT_TRUE(stdfs::is_directory(root_ / "a" / "b" / "c"));
  ASSERT_TRUE(fs_.create_dirs(root_ / "a" / "b" / "c"));       // existing is fine
  ASSERT_TRUE(fs_.create_dirs(root_ / "a" / "b" / "c" / ""));  // trailing separator

  // A link to a directory counts as an existing directory, both as the last name and on the way to
  // a new one, so "new" appears in the real directory a.
  stdfs::create_symlink(root_ / "a", root_ / "a-link");
  ASSERT_TRUE(fs_.create_dirs(root_ / "a-link"));
  ASSERT_TRUE(fs_.create_dirs(root_ / "a-link" / "new"));
  EXPECT_TRUE(stdfs::is_directory(root_ / "a" / "new"));

  const Path file = make_file("file");
  // What already exists must be a directory: a regular file under that name is an error, and so is
  // one in the middle of the path.
  const auto over_file = fs_.create_dirs(file);
  ASSERT_FALSE(over_file);
  EXPECT_EQ(system_error_of(over_file.error().text()), "File exists (os error 17)");
  EXPECT_FALSE(fs_.create_dirs(file / "sub"));
}

TEST_F(FsTest, CopyFileCopiesContentAndMode) {
  const Path from = make_file("from.sh", "#!/bin/sh\necho hi\n");
  // The mode is set through the system call itself, so the copy is judged against a value the seam
  // had no part in.
  ASSERT_EQ(::chmod(from.c_str(), 0750), 0);
  ASSERT_TRUE(fs_.copy_file(from, root_ / "to.sh"));
  EXPECT_EQ(*fs_.read_file(root_ / "to.sh"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(fs_.lstat(root_ / "to.sh")->mode, 0750u);

  // The old content has 25 bytes and the new 18. Without truncation the last seven, "content",
  // would remain after the script. The mode is replaced as well, from 0600 to 0750, so an existing
  // destination keeps nothing of its own.
  const Path existing = make_file("existing", "a much longer old content");
  ASSERT_EQ(::chmod(existing.c_str(), 0600), 0);
  ASSERT_TRUE(fs_.copy_file(from, existing));
  EXPECT_EQ(*fs_.read_file(existing), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(fs_.lstat(existing)->mode, 0750u);

  const std::string big(1024 * 1024 + 3, 'q');
  ASSERT_TRUE(fs_.write_file(root_ / "big", big));
  ASSERT_TRUE(fs_.copy_file(root_ / "big", root_ / "big2"));
  EXPECT_EQ(*fs_.read_file(root_ / "big2"), big);

  const auto missing = fs_.copy_file(root_ / "absent", root_ / "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "copy " + (root_ / "absent").string() + " -> " +
                                        (root_ / "x").string() +
                                        ": No such file or directory (os error 2)");
  // A copy that fails on its source leaves no empty destination behind.
  EXPECT_FALSE(stdfs::exists(root_ / "x"));
  EXPECT_FALSE(fs_.copy_file(root_, root_ / "y"));  // a directory
}

TEST_F(FsTest, Canonicalize) {
  make_dir("real/sub");
  stdfs::create_symlink(root_ / "real", root_ / "link");
  // The temporary directory may itself be reached through a link, so the expected paths are built
  // on its resolved form.
  const Path canonical_root = stdfs::canonical(root_);
  EXPECT_EQ(*fs_.canonicalize(root_ / "link" / "sub" / ".." / "sub"),
            canonical_root / "real" / "sub");
  EXPECT_EQ(*fs_.canonicalize(root_ / "real" / "."), canonical_root / "real");
  // Every component must exist, the last one included, as with std::filesystem::canonical and
  // unlike weakly_canonical.
  const auto missing = fs_.canonicalize(root_ / "link" / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(system_error_of(missing.error().text()), "No such file or directory (os error 2)");
}

TEST_F(FsTest, ListDirIsSortedAndDoesNotFollowLinks) {
  make_file("list/b.txt");
  make_file("list/a.txt");
  make_dir("list/c-dir");
  stdfs::create_symlink(root_ / "list" / "c-dir", root_ / "list" / "d-link");
  // A FIFO stands for the types without a name of their own. Opening one for reading blocks until
  // a writer comes, so a listing has to learn its type without opening it.
  ASSERT_EQ(::mkfifo((root_ / "list" / "e-fifo").c_str(), 0600), 0);
  auto entries = fs_.list_dir(root_ / "list");
  ASSERT_TRUE(entries) << entries.error();
  // Five entries means that "." and ".." are left out. The check is fatal because the loop below
  // indexes the result up to 4.
  ASSERT_EQ(entries->size(), 5u);
  const std::vector<std::pair<std::string, FileType>> expected = {{"a.txt", FileType::Regular},
                                                                  {"b.txt", FileType::Regular},
                                                                  {"c-dir", FileType::Directory},
                                                                  {"d-link", FileType::Symlink},
                                                                  {"e-fifo", FileType::Other}};
  // b.txt was made before a.txt, so creation order would not satisfy this comparison.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*entries)[i].name, expected[i].first);
    EXPECT_EQ((*entries)[i].type, expected[i].second) << expected[i].first;
    EXPECT_EQ((*entries)[i].path, root_ / "list" / expected[i].first);
  }
  EXPECT_TRUE(fs_.list_dir(root_ / "list" / "c-dir")->empty());
  const auto missing = fs_.list_dir(root_ / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "list_dir " + (root_ / "absent").string() + ": No such file or directory (os error 2)");
}

// Every entry under `root` with its type, and a file's content and mode.
std::vector<std::string> tree_of(const Path& root) {
  std::vector<std::string> out;
  // The iterator does not descend into linked directories by default, so a link adds one line and
  // nothing from behind it.
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    std::string line = entry.path().lexically_relative(root).string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be recorded as the file.
    if (entry.is_symlink()) {
      line += " -> " + stdfs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      // The mode is written in decimal: a file f holding "data" with mode 0644 gives "f = data
      // 420".
      line += " = " + std::string(std::istreambuf_iterator<char>(in), {}) + " " +
              std::to_string(static_cast<unsigned>(entry.status().permissions()));
    }
    out.push_back(std::move(line));
  }
  // Directory order is unspecified, so two snapshots of the same tree compare equal only once
  // sorted.
  std::sort(out.begin(), out.end());
  return out;
}

// The system reads a path up to its first NUL; the seam never lets such a
// path name the file before the NUL, and changes nothing.
TEST_F(FsTest, PathsHoldingNulAreRefusedWithEinval) {
  make_file("f", "data");
  make_file("d/in", "inner");
  stdfs::create_symlink("f", root_ / "l");
  // Adds a NUL and an "x" to the name. Cut at the NUL, at("f") would name the existing file and
  // at("n") a free name, so a call that lost the tail could go ahead and succeed.
  const auto at = [this](const std::string& name) {
    return root_ / (name + std::string("\0x", 2));
  };
  const auto before = tree_of(root_);

  // Each call is held back in a lambda and run in the loop below. The map calls drop the values,
  // so operations with different results share one Result<void> type.
  const std::vector<std::pair<std::string, std::function<Result<void>()>>> calls = {
      {"lstat", [&] { return fs_.lstat(at("f")).map([](auto&&) {}); }},
      {"stat", [&] { return fs_.stat(at("f")).map([](auto&&) {}); }},
      {"read_link", [&] { return fs_.read_link(at("l")).map([](auto&&) {}); }},
      {"symlink", [&] { return fs_.symlink("f", at("n")); }},
      {"symlink target", [&] { return fs_.symlink(at("f"), root_ / "n"); }},
      {"rename from", [&] { return fs_.rename(at("f"), root_ / "g"); }},
      {"rename to", [&] { return fs_.rename(root_ / "f", at("g")); }},
      {"remove", [&] { return fs_.remove(at("f")); }},
      {"remove_all", [&] { return fs_.remove_all(at("d")); }},
      {"create_dir", [&] { return fs_.create_dir(at("n")); }},
      {"create_dirs", [&] { return fs_.create_dirs(at("n") / "m"); }},
      {"write_file", [&] { return fs_.write_file(at("f"), "new"); }},
      {"read_file", [&] { return fs_.read_file(at("f")).map([](auto&&) {}); }},
      {"copy_file from", [&] { return fs_.copy_file(at("f"), root_ / "g"); }},
      {"copy_file to", [&] { return fs_.copy_file(root_ / "f", at("g")); }},
      {"chmod", [&] { return fs_.chmod(at("f"), 0); }},
      {"canonicalize", [&] { return fs_.canonicalize(at("f")).map([](auto&&) {}); }},
      {"list_dir", [&] { return fs_.list_dir(at("d")).map([](auto&&) {}); }},
  };
  for (const auto& [name, call] : calls) {
    const auto result = call();
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(system_error_of(result.error().text()), "Invalid argument (os error 22)") << name;
  }
  // An error alone is not enough: this catches a call that changed content, mode or names before
  // it failed.
  EXPECT_EQ(tree_of(root_), before);
}

TEST(SystemErrorOf, TakesTheTextAfterTheLastSeparator) {
  // The path holds ": " itself, so cutting at the first separator would give "b/c: No such
  // file..." instead of the reason.
  EXPECT_EQ(system_error_of("remove /a: b/c: No such file or directory (os error 2)"),
            "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_of("plain"), "plain");
}

// ---- FailingFs ---------------------------------------------------------------

// A small operation with four mutations and two inspections.
Result<void> publish(FileSystem& fs, const Path& root) {
  // The mutations are create_dir, two writes and the rename, in that order, and the first failure
  // ends the function. The tests below rely on these positions: failing number 3 stops at b.txt
  // with a.txt already written.
  TARNIX_CHECK(fs.create_dir(root / "staging"));
  TARNIX_CHECK(fs.write_file(root / "staging" / "a.txt", "A"));
  TARNIX_TRY(auto st, fs.lstat(root / "staging" / "a.txt"));
  if (!st.is_regular()) return Err("not written");
  TARNIX_CHECK(fs.write_file(root / "staging" / "b.txt", "B"));
  TARNIX_TRY(auto entries, fs.list_dir(root / "staging"));
  if (entries.size() != 2) return Err("wrong count");
  // The rename comes last, so "published" appears with both files in it or not at all.
  TARNIX_CHECK(fs.rename(root / "staging", root / "published"));
  return Ok();
}

TEST_F(FsTest, FailingFsFailsExactlyTheNthMutation) {
  const std::vector<std::string> expected_errors = {
      "create_dir " + (root_ / "run" / "staging").string() + ": injected failure",
      "write " + (root_ / "run" / "staging" / "a.txt").string() + ": injected failure",
      "write " + (root_ / "run" / "staging" / "b.txt").string() + ": injected failure",
      "rename " + (root_ / "run" / "staging").string() + " -> " +
          (root_ / "run" / "published").string() + ": injected failure"};
  // Fails mutation 1, then 2, and so on, until a run gets through without meeting its failure.
  // With four mutations that is the fifth run, which n confirms after the loop.
  std::size_t n = 1;
  for (;; ++n) {
    // The reset goes around the decorator, and each round makes a new FailingFs, so counting
    // starts from zero with an empty directory.
    stdfs::remove_all(root_ / "run");
    stdfs::create_directories(root_ / "run");
    FailingFs fs(real_fs());
    fs.fail_at(n);
    const auto result = publish(fs, root_ / "run");
    if (!fs.injected()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(fs.count(), 4u);
      EXPECT_EQ(*real_fs().read_file(root_ / "run" / "published" / "b.txt"), "B");
      break;
    }
    ASSERT_FALSE(result);
    // Guards the index below and also ends the loop, should failures go on being injected past the
    // fourth mutation.
    ASSERT_LE(n, expected_errors.size());
    EXPECT_EQ(result.error().text(), expected_errors[n - 1]);
    // The failed call is counted too: for n = 2 these are create_dir and the refused write.
    EXPECT_EQ(fs.count(), n);
    // The failed call changed nothing; the ones before it took effect.
    EXPECT_EQ(stdfs::exists(root_ / "run" / "staging"), n > 1);
    // a.txt is mutation 2, so it exists once the failure falls on 3 or 4; b.txt, mutation 3,
    // exists only when the rename fails.
    EXPECT_EQ(stdfs::exists(root_ / "run" / "staging" / "a.txt"), n > 2);
    EXPECT_EQ(stdfs::exists(root_ / "run" / "staging" / "b.txt"), n > 3);
    EXPECT_FALSE(stdfs::exists(root_ / "run" / "published"));
  }
  EXPECT_EQ(n, 5u);
}

TEST_F(FsTest, FailingFsCanTargetOneKind) {
  FailingFs fs(real_fs());
  // With a kind given, the position counts within that kind: create_dir is passed over, a.txt is
  // write 1 and b.txt is write 2, which fails.
  fs.fail_at(2, Mutation::WriteFile);
  const auto result = publish(fs, root_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "write " + (root_ / "staging" / "b.txt").string() + ": injected failure");
  EXPECT_TRUE(fs.injected());
  EXPECT_EQ(fs.count(), 2u);  // only the writes were counted
  EXPECT_TRUE(stdfs::exists(root_ / "staging" / "a.txt"));
  EXPECT_FALSE(stdfs::exists(root_ / "staging" / "b.txt"));
}

TEST_F(FsTest, FailingFsCountsEveryMutatingKindAndNothingElse) {
  FailingFs fs(real_fs());
  // One call counts once, however much it does: this one makes two directories, and remove_all
  // below takes both away. Ten calls therefore give ten.
  ASSERT_TRUE(fs.create_dirs(root_ / "x" / "y"));
  ASSERT_TRUE(fs.create_dir(root_ / "z"));
  ASSERT_TRUE(fs.write_file(root_ / "f", "1"));
  ASSERT_TRUE(fs.copy_file(root_ / "f", root_ / "g"));
  ASSERT_TRUE(fs.chmod(root_ / "g", 0600));
  ASSERT_TRUE(fs.symlink(root_ / "x", root_ / "l"));
  ASSERT_TRUE(fs.rename(root_ / "g", root_ / "h"));
  ASSERT_TRUE(fs.remove(root_ / "h"));
  ASSERT_TRUE(fs.remove_all(root_ / "x"));
  ASSERT_TRUE(fs.remove_all_at(root_, "z"));
  EXPECT_EQ(fs.count(), 10u);
  ASSERT_TRUE(fs.lstat(root_ / "f"));
  ASSERT_TRUE(fs.stat(root_ / "f"));
  ASSERT_TRUE(fs.read_file(root_ / "f"));
  // The link dangles by now, as remove_all took its target x. Reading it still works because the
  // target is not looked up.
  ASSERT_TRUE(fs.read_link(root_ / "l"));
  ASSERT_TRUE(fs.canonicalize(root_ / "f"));
  ASSERT_TRUE(fs.list_dir(root_));
  EXPECT_EQ(fs.count(), 10u);
  // fail_at was not called, and without it the decorator counts but passes everything on.
  EXPECT_FALSE(fs.injected());
}

TEST_F(FsTest, FailingFsFailsOnlyOnce) {
  FailingFs fs(real_fs());
  fs.fail_at(1, Mutation::Remove);
  // make_file writes through std::filesystem, so preparing these files does not touch the
  // decorator's count.
  const Path a = make_file("a"), b = make_file("b");
  EXPECT_TRUE(fs.write_file(root_ / "c", "c"));  // another kind: untouched
  const auto first = fs.remove(a);
  ASSERT_FALSE(first);
  EXPECT_EQ(system_error_of(first.error().text()), "injected failure");
  EXPECT_EQ(first.error().reason(), "injected failure");
  EXPECT_TRUE(stdfs::exists(a));
  // Once the failure has been delivered, later removals pass through, even a second try at the
  // very path that was refused.
  EXPECT_TRUE(fs.remove(b));
  EXPECT_TRUE(fs.remove(a));
  // Removals alone: the refused one, b, and the second try at a. The write is not among them.
  EXPECT_EQ(fs.count(), 3u);
}

}  // namespace
}  // namespace tarnix::fs_seam
