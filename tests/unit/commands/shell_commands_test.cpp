/*
 * Exercises helpers that report facts about the running program and machine, and one that writes
 * exported bytes to disk. The bundle and name tests first feed a table of inputs to a function
 * that takes them as arguments, then call the variant that asks the system itself. The export test
 * works in a temporary directory and reads the files back, so it checks the disk and not just the
 * return value.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <optional>

#include "commands/system_info.h"
#include "platform/export_file.h"
#include "support/temp_dir.h"

namespace tarnix::commands {
namespace {

TEST(RuntimeBundleInfo, LegacyBundleAndInstallerKind) {
  struct Case {
    std::string exe;
    const char* installer;
    bool legacy;
    const char* installer_json;
  };
  const Case cases[] = {
      {"/Applications/Tarnix.app/Contents/MacOS/tarnix", "", true, "null"},
      {"/Applications/Brevandor.app/Contents/MacOS/brevandor", "", false, "null"},
      {"/opt/Tarnix.app", "", false, "null"},        // needs the trailing slash
      {"/opt/tarnix.app/bin/x", "", false, "null"},  // case-sensitive
      {"", "", false, "null"},
      {std::string("/x/Tarnix.app/\xff/bin"), "", false, "null"},  // not UTF-8
      {"/usr/bin/brevandor", "msi", false, "\"msi\""},
      {"/usr/bin/brevandor", "nsis", false, "\"nsis\""},
      {"/usr/bin/brevandor", "deb", false, "null"},
      {"/usr/bin/brevandor", "appimage", false, "null"},
  };
  for (const auto& c : cases) {
    auto info = system_info::bundle_info_for(c.exe, c.installer);
    EXPECT_EQ(info.legacy_bundle, c.legacy) << c.exe;
    // The whole JSON text is compared, so key order and spacing count too. Of the installer tags
    // here only msi and nsis come through; deb and appimage turn into null.
    EXPECT_EQ(info.to_json().dump(), std::string("{\"legacyBundle\":") +
                                         (c.legacy ? "true" : "false") +
                                         ",\"installer\":" + c.installer_json + "}");
  }
  EXPECT_FALSE(system_info::get_runtime_bundle_info().legacy_bundle);
}

TEST(MachineName, TrimmedUtf8TextOrNone) {
  const auto usable_name = system_info::usable_machine_name;
  // The explicit lengths keep the embedded NUL bytes that a conversion from a plain literal would
  // stop at, so the cut at the first NUL is the function's own work.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"studio-pc", "studio-pc"},
      {"  书房电脑 \n", "书房电脑"},
      {std::string("laptop\0\0\0garbage", 17), "laptop"},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {std::string("\0name", 5), std::nullopt},
      {"bad\xff", std::nullopt},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(usable_name(raw), want) << raw;

  // gethostname need not terminate a name it cuts short. The buffer is zeroed and its last byte
  // held back, so a NUL remains at the end.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(system_info::machine_name(), usable_name(host));
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened also reads as an empty string, which is why the empty-file case
  // below checks existence and size instead.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SaveExportedFile, WritesReplacesAndReportsFailures) {
  testing::TempDir dir;
  auto file = dir / "poster.png";
  ASSERT_TRUE(platform::export_file::save_exported_file(file.string(), {1, 2, 3, 4}));
  EXPECT_EQ(read_all(file), std::string("\x01\x02\x03\x04", 4));
  // Replacing a longer file truncates it.
  ASSERT_TRUE(platform::export_file::save_exported_file(file.string(), {9}));
  EXPECT_EQ(read_all(file), "\x09");
  // An empty byte array makes an empty file.
  auto empty = dir / "empty.png";
  ASSERT_TRUE(platform::export_file::save_exported_file(empty.string(), {}));
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  // No directory is created for a missing parent.
  auto missing = platform::export_file::save_exported_file((dir / "nope" / "x.png").string(), {1});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "写入文件失败：No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "nope"));
}

}  // namespace
}  // namespace tarnix::commands
