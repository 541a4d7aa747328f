#include "commands/open_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace tarnix::commands::open_path {
namespace {

TEST(OpenLocalPath, RevealsWhatExistsAndNamesWhatDoesNot) {
  testing::TempDir dir;
  const auto folder = dir / "--help dir";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a b.txt") << "x";
  std::filesystem::create_symlink(folder / "a b.txt", dir / "link");
  std::filesystem::create_symlink(dir / "gone", dir / "broken");

  std::vector<std::filesystem::path> revealed;
  const Revealer record = [&](const std::filesystem::path& p) -> Result<void> {
    revealed.push_back(p);
    return Ok();
  };

  // Files, folders and links to them are revealed by their absolute path.
  ASSERT_TRUE(open_local_path((folder / "a b.txt").string(), record));
  ASSERT_TRUE(open_local_path(folder.string(), record));
  ASSERT_TRUE(open_local_path((dir / "link").string(), record));
  EXPECT_EQ(revealed,
            (std::vector<std::filesystem::path>{folder / "a b.txt", folder, dir / "link"}));

  // Nothing there, a broken link, an empty path, a path holding NUL (which
  // does not name the folder before it): the path exactly as sent.
  revealed.clear();
  for (std::string missing :
       {(dir / "nope").string(), (dir / "broken").string(), (dir / "nope").string() + "/",
        std::string(), folder.string() + std::string("\0x", 2)}) {
    auto result = open_local_path(missing, record);
    ASSERT_FALSE(result) << missing;
    EXPECT_EQ(result.error(), "目录不存在：" + missing);
  }
  EXPECT_TRUE(revealed.empty());

  // A relative path is made absolute against the working directory.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto relative = open_local_path("--help dir", record);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(relative);
  EXPECT_EQ(revealed, std::vector<std::filesystem::path>{folder});

  // The file manager cannot be started.
  auto failed = open_local_path(folder.string(), [](const std::filesystem::path&) -> Result<void> {
    return Err("No such file or directory");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "无法打开目录：No such file or directory");
}

TEST(OpenLocalPath, FileUrisEscapeEverythingButUnreservedCharacters) {
  EXPECT_EQ(file_uri("/home/ann/a b/c%d/文件?#.txt"),
            "file:///home/ann/a%20b/c%25d/%E6%96%87%E4%BB%B6%3F%23.txt");
  EXPECT_EQ(file_uri("/tmp/--help"), "file:///tmp/--help");
  EXPECT_EQ(file_uri("/"), "file:///");
}

}  // namespace
}  // namespace tarnix::commands::open_path
