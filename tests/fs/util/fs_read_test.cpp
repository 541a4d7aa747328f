#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/failure.h"
#include "support/temp_dir.h"
#include "util/fs_read.h"
#include "util/os_error.h"
#include "util/owned_dir.h"

namespace tarnix {
namespace {

// Links are followed; a failure says the system's reason; the content comes
// back byte for byte.
TEST(FsRead, ResolvesLinksAndReadsWholeFiles) {
  testing::TempDir dir;
  const auto real = std::filesystem::canonical(dir.path());
  std::filesystem::create_directory(real / "target");
  std::filesystem::create_directory_symlink("target", real / "link");
  const std::string content("line\n\0\xff", 7);
  {
    std::FILE* out = std::fopen((real / "target" / "f").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
  }

  EXPECT_EQ(fs_read::canonicalize(real / "link" / "." / "f"), real / "target" / "f");
  EXPECT_EQ(fs_read::read_file(real / "link" / "f"), content);
  EXPECT_EQ(fs_read::read_file_bytes(real / "link" / "f"),
            std::vector<std::uint8_t>(content.begin(), content.end()));

  EXPECT_EQ(fs_read::canonicalize(real / "absent").error().text(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(fs_read::read_file(real / "target").error().text(), "Is a directory (os error 21)");
  const std::string with_nul = (real / "target").string() + std::string("\0/f", 3);
  EXPECT_EQ(fs_read::resolve(with_nul).error(), EINVAL);
  EXPECT_EQ(fs_read::read_whole(with_nul).error(), EINVAL);
}

// The failures people meet and can act on carry a code in place of the
// system's English words, which stay beside it with the error number: a
// name longer than the file system takes, a directory made where one
// stands.
TEST(FsRead, NameTooLongAndPathExistsAreCodedWithTheSystemsErrorKept) {
  testing::TempDir dir;
  const auto real = std::filesystem::canonical(dir.path());
  const std::filesystem::path long_name = real / std::string(300, 'n');
  for (const auto& failed : {fs_read::canonicalize(long_name).error(),
                             fs_read::read_file(long_name / "SKILL.md").error(),
                             fs_read::read_file_bytes(long_name).error()}) {
    EXPECT_EQ(failed.code(), ErrorCode::NameTooLong);
    EXPECT_EQ(tarnix::testing::failure(failed), "nameTooLong");
    EXPECT_EQ(failed.sys_errno(), ENAMETOOLONG);
  }
  std::filesystem::create_directory(real / "taken");
  const auto made = owned_dir::create(real / "taken", 0700);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code(), ErrorCode::PathExists);
  EXPECT_EQ(made.error().sys_errno(), EEXIST);
  EXPECT_EQ(owned_dir::create(long_name, 0700).error().code(), ErrorCode::NameTooLong);
  // Any other failure keeps the system's words as its text.
  EXPECT_EQ(os_error::failure(ENOENT).code(), ErrorCode::None);
  EXPECT_EQ(os_error::failure(ENOENT).text(), "No such file or directory (os error 2)");
}

// A path already canonical is answered without realpath; every path, that
// form or not, resolves exactly as realpath(3) answers it, error included.
TEST(FsRead, ResolvesEveryFormAsRealpathDoes) {
  testing::TempDir dir;
  const auto real = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(real / "a" / "b");
  std::FILE* out = std::fopen((real / "a" / "file").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  std::filesystem::create_directory_symlink("a", real / "link");
  std::filesystem::create_symlink("nowhere", real / "dangling");
  std::filesystem::create_symlink("loop", real / "loop");

  const std::string r = real.string();
  const std::vector<std::string> paths = {
      r,                    // canonical: a directory
      r + "/a/b",           // canonical, two levels down
      r + "/a/file",        // canonical: a file
      r + "/link/b",        // a link on the way
      r + "/link",          // the link itself
      r + "/a/b/",          // a trailing separator
      r + "//a/./b/../b",   // empty, "." and ".." components
      r + "/a/absent",      // missing
      r + "/a/file/below",  // below a file
      r + "/dangling",      // a link to nothing
      r + "/loop",          // a link to itself
      "relative/path",      // relative (resolved against the working directory)
      "/",                  // the file-system root
  };
  for (const auto& path : paths) {
    errno = 0;
    const std::unique_ptr<char, decltype(&std::free)> expected(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    const int expected_error = errno;
    const auto resolved = fs_read::resolve(path);
    if (expected) {
      ASSERT_TRUE(resolved) << path << ": " << resolved.error();
      EXPECT_EQ(resolved->native(), std::string(expected.get())) << path;
    } else {
      ASSERT_FALSE(resolved) << path << " resolved to " << resolved->native();
      EXPECT_EQ(resolved.error(), expected_error) << path;
    }
  }
}

// The lexical test that decides whether a path may skip realpath: plain
// names below "/" only.
TEST(FsRead, LexicallyCanonicalTakesPlainNamesOnly) {
  const struct {
    std::string_view path;
    bool canonical;
  } cases[] = {
      {"/", true},      {"/a", true},    {"/a/b.c/..d", true}, {"/a/.hidden", true},
      {"", false},      {"a/b", false},  {"//", false},        {"/a/", false},
      {"/a//b", false}, {"/./a", false}, {"/a/.", false},      {"/a/../b", false},
      {"/a/..", false}, {"./a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fs_read::lexically_canonical(c.path), c.canonical) << c.path;
}

}  // namespace
}  // namespace tarnix
