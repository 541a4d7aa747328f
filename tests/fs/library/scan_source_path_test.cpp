/*
 * Runs canonical_scan_source_path over a table of inputs, checking that an absolute path to an
 * existing directory comes back without links or trailing slashes and that unusable paths give the
 * expected error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library/scan.h"
#include "support/temp_dir.h"

namespace tarnix::library::scan {
namespace {

namespace fs = std::filesystem;

TEST(CanonicalScanSourcePath, AnswersTheLinkFreeDirectoryOrATextError) {
  testing::TempDir tmp;
  // Resolved first, since the expected answers are link-free even if the temporary directory is
  // reached through a link.
  const fs::path real = fs::canonical(tmp.path()) / "real dir";
  fs::create_directories(real / "sub");
  fs::create_directory_symlink(real, tmp / "link");
  std::ofstream(real / "file.txt") << "x";

  struct Case {
    std::string input;
    Result<std::string> expected;
  };
  // In the third case, sub is reached through the link, so its ".." leads to the real directory.
  const std::vector<Case> cases = {
      {real.string() + "/", real.string()},
      {(tmp / "link").string() + "//", real.string()},
      {(tmp / "link" / "sub" / "..").string(), real.string()},
      {"/", "/"},
      {"relative/dir", Err("扫描目录必须使用绝对路径")},
      {"", Err("扫描目录必须使用绝对路径")},
      {(tmp / "missing").string(),
       Err(ErrorCode::ScanDirUnreachable, {{"reason", "No such file or directory (os error 2)"}},
           "无法访问扫描目录：No such file or directory (os error 2)")},
      {(real / "file.txt").string(), Err("扫描路径不是目录")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_scan_source_path(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace tarnix::library::scan
