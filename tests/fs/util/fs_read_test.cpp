#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/fs_read.h"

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

  EXPECT_EQ(fs_read::canonicalize(real / "absent").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(fs_read::read_file(real / "target").error(), "Is a directory (os error 21)");
  const std::string with_nul = (real / "target").string() + std::string("\0/f", 3);
  EXPECT_EQ(fs_read::resolve(with_nul).error(), EINVAL);
  EXPECT_EQ(fs_read::read_whole(with_nul).error(), EINVAL);
}

}  // namespace
}  // namespace tarnix
