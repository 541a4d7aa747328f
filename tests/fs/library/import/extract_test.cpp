// Unpacking import packages: the tree written, the limits, hostile archives,
// link entries turned into copies, and the package root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "library/import/extract.h"
#include "support/failing_fs.h"
#include "support/failure.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace tarnix::library::import {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::zip_dir;
using testing::zip_file;
using testing::zip_link;
using testing::ZipEntry;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every path below `root`, relative, sorted; links marked "@".
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    auto text = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) text += "@";
    out.push_back(text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Extract : public ::testing::Test {
 protected:
  Result<fs::path> extract(const std::vector<ZipEntry>& entries) {
    const auto bytes = make_zip(entries);
    return extract_zip(bytes, dest());
  }
  fs::path dest() const { return dir_.path() / "staging" / "import-1"; }
  tarnix::testing::TempDir dir_;
};

TEST_F(Extract, WritesFilesWithoutArchiveModesAndPicksTheSingleTopDirectory) {
  ZipEntry script = zip_file("pkg/run.sh", "#!/bin/sh\necho hi\n");
  script.unix_mode = 0100755;
  ZipEntry packed = zip_file("pkg/docs/guide.md", std::string(5000, 'g'));
  packed.deflate = true;
  const auto root =
      extract({zip_dir("pkg/"), zip_file("pkg/SKILL.md", "---\nname: x\n---\n"), script, packed,
               zip_dir("__MACOSX/"), zip_file(".hidden", "h"), zip_file("README.txt", "r")});
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, dest() / "pkg");
  EXPECT_EQ(read(dest() / "pkg/docs/guide.md"), std::string(5000, 'g'));
  struct stat info {};
  ASSERT_EQ(::stat((dest() / "pkg/run.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0u);
}

TEST_F(Extract, ChoosesThePackageRoot) {
  auto top = extract({zip_file("SKILL.md", "s"), zip_file("only/SKILL.md", "s")});
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, dest());
  fs::remove_all(dest());
  auto two = extract({zip_file("a/SKILL.md", "s"), zip_file("b/SKILL.md", "s")});
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, dest());
}

TEST_F(Extract, RefusesHostileArchives) {
  ZipEntry encrypted = zip_file("pkg/a", "secret");
  encrypted.encrypted = true;
  ZipEntry lying = zip_file("pkg/bomb", "");
  lying.zeros = 64ull << 20;  // inflates to 64 MiB, declares 1 KiB
  lying.declared_size = 1024;
  std::string bad_utf8 = "pkg/\xff\xfe.md";
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {"parent", {zip_file("../x", "x")}, "技能包含有非法路径条目"},
      {"absolute", {zip_file("/etc/x", "x")}, "技能包含有非法路径条目"},
      {"climbs", {zip_file("a/../../x", "x")}, "技能包含有非法路径条目"},
      {"backslashes", {zip_file("a\\..\\..\\x", "x")}, "技能包含有非法路径条目"},
      {"drive", {zip_file("C:/x", "x")}, "技能包含有非法路径条目"},
      {"nul", {zip_file(std::string("a\0/../../x", 10), "x")}, "技能包含有非法路径条目"},
      {"invalid utf-8", {zip_file(bad_utf8, "x")}, "packageInvalid"},
      {"encrypted", {encrypted}, "packageInvalid"},
      {"lies about its size", {lying}, "无法写入暂存文件: 解压内容超过声明大小"},
      {"same name twice", {zip_file("a", "1"), zip_file("a", "2")}, "packageInvalid"},
      {"same path twice",
       {zip_file("a", "1"), zip_file("b/../a", "2")},
       "无法写入暂存文件: File exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "staging");
    const auto root = extract(c.entries);
    ASSERT_FALSE(root);
    EXPECT_EQ(tarnix::testing::failure(root.error()), c.error);
    // Nothing outside the destination.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      EXPECT_EQ(entry.path().filename(), "staging");
  }
  // A 40-kB archive whose 250 entries all point at one deflate stream of
  // 40 MiB of zeros, each declaring 1 KiB: 10 GiB if it were believed.
  {
    fs::remove_all(dir_.path() / "staging");
    ZipEntry kernel{"kernel", ""};
    kernel.zeros = 40ull << 20;
    kernel.declared_size = 1024;
    const auto bomb = make_zip({kernel}, 250);
    EXPECT_LT(bomb.size(), 100'000u);
    const auto root = extract_zip(bomb, dest());
    ASSERT_FALSE(root);
    std::uintmax_t written = 0;
    if (fs::exists(dest()))
      for (const auto& entry : fs::recursive_directory_iterator(dest()))
        if (entry.is_regular_file()) written += entry.file_size();
    EXPECT_LT(written, 1u << 20) << root.error();
    EXPECT_EQ(tarnix::testing::failure(root.error()),
              "packageInvalid");  // overlapping entries fail the consistency check
  }
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'z', 'i', 'p'};
  fs::remove_all(dir_.path() / "staging");
  const auto refused = extract_zip(junk, dest());
  ASSERT_FALSE(refused);
  EXPECT_EQ(tarnix::testing::failure(refused.error()), "packageInvalid");
  EXPECT_FALSE(fs::exists(dest()));
  // A truncated archive.
  auto bytes = make_zip({zip_file("a", std::string(1000, 'a'))});
  bytes.resize(bytes.size() / 2);
  EXPECT_EQ(tarnix::testing::failure(extract_zip(bytes, dest()).error()), "packageInvalid");
}

TEST_F(Extract, AcceptsNamesThatStayInside) {
  const auto root =
      extract({zip_file("a/../b", "b"), zip_file("./c", "c"), zip_file("w\\x.md", "w")});
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(tree(dest()), (std::vector<std::string>{"a", "b", "c", "w", "w/x.md"}));
}

TEST_F(Extract, HoldsTheLimits) {
  // The boundaries with small limits (the rules are the same at any size).
  const ExtractLimits small{200, 1 << 20};
  const auto extract_small = [&](const std::vector<ZipEntry>& entries) {
    fs::remove_all(dir_.path() / "staging");
    const auto bytes = make_zip(entries);
    return extract_zip(bytes, dest(), small);
  };
  std::vector<ZipEntry> many;
  for (int i = 0; i < 200; ++i) many.push_back(zip_file("f/" + std::to_string(i), ""));
  many.push_back(zip_dir("f/sub/"));
  ASSERT_TRUE(extract_small(many));
  // 100,000 entries (zip64 end records); the 201st is a link entry, which
  // counts like a file.
  while (many.size() < 100'000)
    many.push_back(zip_link("f/link" + std::to_string(many.size()), "0"));
  EXPECT_EQ(extract_small(many).error().text(), "技能包文件数量超过上限，无法导入");

  // Declared sizes: exactly the limit passes, one byte more fails before writing.
  ZipEntry big{"big", ""};
  big.zeros = small.bytes - 1;
  ASSERT_TRUE(extract_small({big, zip_file("last", "x")}));
  EXPECT_EQ(extract_small({big, zip_file("over", "xy")}).error().text(),
            "技能包解压后超过大小上限，无法导入");
  EXPECT_FALSE(fs::exists(dest() / "over"));

  // The real limits: 256 MiB declared is refused before anything of the entry is written.
  fs::remove_all(dir_.path() / "staging");
  ZipEntry huge = zip_file("huge", "tiny");
  huge.declared_size = static_cast<std::uint32_t>(kMaxExtractedBytes);
  const auto refused = extract({zip_file("first", "x"), huge, zip_file("more", "y")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "技能包解压后超过大小上限，无法导入");
  EXPECT_FALSE(fs::exists(dest() / "huge"));
  EXPECT_EQ(kMaxArchiveEntries, 20'000u);
}

TEST_F(Extract, TurnsLinksIntoCopiesAndDropsTheRest) {
  ZipEntry long_link = zip_link("pkg/long", std::string(4097, 'a'));
  const auto root = extract({
      zip_link("pkg/a", "b"),  // a chain: a -> b -> tools/run.sh
      zip_link("pkg/b", "tools/run.sh"),
      zip_file("pkg/tools/run.sh", "run"),
      zip_link("pkg/run.sh", "tools/run.sh"),
      zip_link("pkg/abs", "/bin/sh"),
      zip_link("pkg/out", "../../x"),
      zip_link("pkg/dir", "tools"),
      zip_link("pkg/none", "missing"),
      zip_link("pkg/loop1", "loop2"),
      zip_link("pkg/loop2", "loop1"),
      long_link,
  });
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(tree(dest()), (std::vector<std::string>{"pkg", "pkg/a", "pkg/b", "pkg/run.sh",
                                                    "pkg/tools", "pkg/tools/run.sh"}));
  for (const char* copy : {"pkg/a", "pkg/b", "pkg/run.sh"})
    EXPECT_EQ(read(dest() / copy), "run") << copy;
}

TEST_F(Extract, ResolvesTheLongestChainTheEntryLimitAllows) {
  // l0 -> l1 -> ... -> l19998 -> file: each link names the next one, listed
  // before it, so every link waits for the one after it. 20,000 entries in
  // all; the whole chain becomes copies of the file.
  constexpr int kLinks = static_cast<int>(kMaxArchiveEntries) - 1;
  std::vector<ZipEntry> entries;
  for (int i = 0; i < kLinks; ++i)
    entries.push_back(zip_link("pkg/l" + std::to_string(i),
                               i + 1 < kLinks ? "l" + std::to_string(i + 1) : "file"));
  entries.push_back(zip_file("pkg/file", "end"));
  const auto root = extract(entries);
  ASSERT_TRUE(root) << root.error();
  for (const int i : {0, 1, kLinks / 2, kLinks - 1}) {
    const fs::path copy = dest() / "pkg" / ("l" + std::to_string(i));
    EXPECT_FALSE(fs::is_symlink(copy)) << copy;
    EXPECT_EQ(read(copy), "end") << copy;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dest() / "pkg"), fs::directory_iterator()),
            kLinks + 1);
}

TEST_F(Extract, GivesTheRoomLeftToLinksInPassOrder) {
  // Room for the file and two copies. In archive order the first pass copies
  // c and then b (a waits for b, which comes after it); a would be the
  // second pass's and finds no room left.
  const auto bytes = make_zip({zip_link("pkg/c", "file"), zip_link("pkg/a", "b"),
                               zip_link("pkg/b", "file"), zip_file("pkg/file", "1234")});
  const auto root = extract_zip(bytes, dest(), ExtractLimits{100, 12});
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(tree(dest()), (std::vector<std::string>{"pkg", "pkg/b", "pkg/c", "pkg/file"}));
}

// A change that fails anywhere in the unpacking fails it, and no file is
// left short of its content: a file whose writing failed is gone, and a
// link whose copy could not be written fails the package rather than leave
// it without that file.
TEST_F(Extract, AFailedChangeFailsTheUnpackingAndLeavesNoFileShort) {
  const std::map<std::string, std::string> whole = {
      {"pkg/SKILL.md", "---\nname: x\n---\n"},
      {"pkg/docs/guide.md", std::string(200'000, 'g')},
      {"pkg/guide.md", std::string(200'000, 'g')}};
  const auto bytes = make_zip({zip_dir("pkg/"), zip_file("pkg/SKILL.md", whole.at("pkg/SKILL.md")),
                               zip_file("pkg/docs/guide.md", whole.at("pkg/docs/guide.md")),
                               zip_link("pkg/guide.md", "docs/guide.md")});
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failing change " + std::to_string(n));
    fs::remove_all(dest());
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    const auto root = extract_zip(bytes, dest(), {}, failing);
    for (const auto& name : tree(dest())) {
      const fs::path entry = dest() / name;
      if (!fs::is_regular_file(fs::symlink_status(entry))) continue;
      ASSERT_TRUE(whole.contains(name)) << name;
      EXPECT_EQ(read(entry), whole.at(name)) << name;
    }
    if (!failing.injected()) {
      ASSERT_TRUE(root) << root.error();
      EXPECT_EQ(tree(dest()), (std::vector<std::string>{"pkg", "pkg/SKILL.md", "pkg/docs",
                                                        "pkg/docs/guide.md", "pkg/guide.md"}));
      break;
    }
    ASSERT_FALSE(root) << "the unpacking went on past a failed change";
    EXPECT_TRUE(root.error().text().ends_with("Input/output error")) << root.error();
  }
}

TEST(ResolveLinkTarget, StaysInsideTheTree) {
  EXPECT_EQ(resolve_link_target("pkg/run.sh", "tools/run.sh"), fs::path("pkg/tools/run.sh"));
  EXPECT_EQ(resolve_link_target("pkg/a/x", "../b/./y"), fs::path("pkg/b/y"));
  EXPECT_EQ(resolve_link_target("x", "y"), fs::path("y"));
  EXPECT_EQ(resolve_link_target("pkg/x", "/etc/passwd"), std::nullopt);
  EXPECT_EQ(resolve_link_target("pkg/x", "../../y"), std::nullopt);
  EXPECT_EQ(resolve_link_target("pkg/x", ".."), std::nullopt);
}

}  // namespace
}  // namespace tarnix::library::import
