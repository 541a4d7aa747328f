/*
 * Checks how a downloaded skill is validated against its manifest, and how downloaded files are
 * read from JSON. The validation tests start from a download that is consistent in every respect,
 * spoil one thing and compare the exact message, which also pins which check speaks first when
 * several would fail. The JSON tests compare a reading that leaves the parsed value alone with a
 * taking that may empty it: both must give the same files or the same error. The last test follows
 * the bytes one step further, into path and content pairs, and shows that they are moved.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "content/downloaded_files.h"
#include "content/manifest.h"
#include "platform/sha256.h"
#include "util/json_strict.h"

namespace tarnix::content {
namespace {

using ::tarnix::records::ManifestFile;
using ::tarnix::records::SkillManifest;

struct Download {
  records::SkillManifest manifest;
  std::vector<DownloadedSkillFile> files;
};

// A consistent manifest and download for the given paths and contents.
Download make_download(const std::vector<std::pair<std::string, std::string>>& contents) {
  Download d;
  for (const auto& [path, bytes] : contents) {
    records::ManifestFile file;
    file.path = path;
    // Hash and size come from the same bytes, so a test that later edits one side breaks exactly
    // the match it means to break.
    file.blob_hash = platform::sha256::sha256_hex(bytes);
    file.size = bytes.size();
    d.manifest.files.push_back(file);
    d.manifest.total_size += bytes.size();
    d.files.push_back({path, bytes});
  }
  d.manifest.root_path = "/cloud";
  // Taken once the list is complete, since it covers all files in order. A test that edits the
  // files afterwards leaves this hash stale, yet still expects the earlier check to answer.
  d.manifest.content_hash = ::tarnix::content::compute_content_hash(d.manifest.files);
  return d;
}

// Turns the outcome into text, "ok" or the error message, so a single comparison covers both
// success and the reason for a refusal.
std::string failure(const Download& d) {
  auto result = validate_downloaded_files(d.manifest, d.files);
  return result ? "ok" : std::string(result.error().text());
}

TEST(ValidateDownloadedFiles, EmptyDownloadNeedsZeroSizeAndTheEmptyHash) {
  Download d = make_download({});
  EXPECT_EQ(d.manifest.content_hash,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(failure(d), "ok");
  d.manifest.total_size = 1;
  EXPECT_EQ(failure(d), "Manifest 总大小校验失败");
  // Put back to zero so that the content hash is the only thing wrong.
  d.manifest.total_size = 0;
  d.manifest.content_hash = std::string(64, '0');
  EXPECT_EQ(failure(d), "Manifest 内容哈希校验失败");
}

TEST(ValidateDownloadedFiles, AcceptsAConsistentDownload) {
  Download d = make_download({{"SKILL.md", "---\nname: x\n---\n"},
                              {"scripts/run.sh", "#!/bin/sh\n"},
                              {"a b/c.md", ""},
                              {" lead.md", "x"}});
  EXPECT_EQ(failure(d), "ok");
}

TEST(ValidateDownloadedFiles, CountAndSizeLimits) {
  std::vector<std::pair<std::string, std::string>> contents;
  // The names f0 to f1999 make exactly 2000 files, the most that pass; f2000 is the 2001st and is
  // refused.
  for (int i = 0; i < 2000; ++i) contents.emplace_back("f" + std::to_string(i), "x");
  EXPECT_EQ(failure(make_download(contents)), "ok");
  contents.emplace_back("f2000", "x");
  EXPECT_EQ(failure(make_download(contents)), "下载技能超过文件数量或总容量限制");

  // The declared total decides, whatever the content holds; the limit
  // itself passes on to the later checks.
  Download d = make_download({{"a.md", "abc"}});
  // Exactly at the limit the capacity check passes, and the download then fails because its files
  // add up to 3 bytes.
  d.manifest.total_size = kMaxDownloadTotalSize;
  EXPECT_EQ(failure(d), "Manifest 总大小校验失败");
  d.manifest.total_size = kMaxDownloadTotalSize + 1;
  EXPECT_EQ(failure(d), "下载技能超过文件数量或总容量限制");

  d = make_download({{"big.bin", "x"}});
  // A declared size at the limit is allowed, so the mismatch with the one byte of content is
  // reported. That happens before the total is compared, which no longer fits either.
  d.manifest.files[0].size = kMaxDownloadFileSize;
  EXPECT_EQ(failure(d), "文件大小校验失败: big.bin");
  d.manifest.files[0].size = kMaxDownloadFileSize + 1;
  EXPECT_EQ(failure(d), "下载文件超过容量限制: big.bin");

  d = make_download({{"a.md", "x"}, {"b.md", "y"}});
  // The count is compared before paths are looked up, so the message speaks of the number of files
  // and not of b.md.
  d.files.pop_back();
  EXPECT_EQ(failure(d), "下载文件数量与 Manifest 不一致");
}

TEST(ValidateDownloadedFiles, RefusesUnsafeManifestPaths) {
  // The element type is spelled out because the list mixes literals with a std::string, which auto
  // deduction would reject. The length 6 keeps the NUL inside "a\0b.md".
  for (const std::string& path : std::initializer_list<std::string>{
           "a/../b", "./a", "a//b", "a/", "/a", "a\\b", "\\a", "C:x", "", "   ", "..", "a/.",
           std::string("a\0b.md", 6), "a\nb.md", "dir/b\r.md"}) {
    // Hash, size and total all fit this path, so the path alone causes the refusal.
    Download d = make_download({{path, "x"}});
    EXPECT_EQ(failure(d), "Manifest 包含不安全路径: " + path) << path;
  }
}

TEST(ValidateDownloadedFiles, RefusesDuplicatesMissingFilesAndWrongBytes) {
  Download d = make_download({{"a.md", "x"}, {"b.md", "y"}});
  // Two files remain on each side, so the count check passes and the repeated path is what gets
  // reported. The next case repeats a path on the manifest side instead.
  d.files[1].path = "a.md";
  EXPECT_EQ(failure(d), "Manifest 或下载内容包含重复路径");

  d = make_download({{"a.md", "x"}, {"b.md", "y"}});
  d.manifest.files[1].path = "a.md";
  EXPECT_EQ(failure(d), "Manifest 或下载内容包含重复路径");

  d = make_download({{"a.md", "x"}, {"b.md", "y"}});
  d.files[1].path = "c.md";
  EXPECT_EQ(failure(d), "下载内容缺少文件: b.md");

  d = make_download({{"a.md", "x"}});
  // Two bytes against a declared one: the size check answers before any hash is compared.
  d.files[0].content.push_back('!');
  EXPECT_EQ(failure(d), "文件大小校验失败: a.md");

  d = make_download({{"a.md", "x"}});
  // Same length, other byte, so only the hash can tell the difference.
  d.files[0].content[0] = 'y';
  EXPECT_EQ(failure(d), "文件校验和失败: a.md");

  // Bytes that match a hash written in capitals still fail.
  d = make_download({{"a.md", "x"}});
  for (char& c : d.manifest.files[0].blob_hash) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(failure(d), "文件校验和失败: a.md");

  // The content hash is taken in the manifest's own order.
  d = make_download({{"a.md", "x"}, {"b.md", "y"}});
  // Files are matched by path and the total is unchanged, so the swap gets past the per-file
  // checks and shows only in the content hash.
  std::swap(d.manifest.files[0], d.manifest.files[1]);
  EXPECT_EQ(failure(d), "Manifest 内容哈希校验失败");
}

TEST(DownloadedSkillFileJson, ReadsPathAndBytes) {
  using Reader = json::FromJson<DownloadedSkillFile>;
  // The unknown key "x" is ignored, and the numbers 104 and 105 become the bytes of "hi".
  auto read = Reader::read(json::Json::parse(R"({"path":"a.md","content":[104,105],"x":1})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->path, "a.md");
  EXPECT_EQ(read->content, "hi");

  EXPECT_EQ(Reader::read(json::Json::parse(R"({"content":[]})")).error().text(),
            "missing field `path`");
  EXPECT_EQ(Reader::read(json::Json::parse(R"({"path":"a"})")).error().text(),
            "missing field `content`");
  // 256 does not fit in a byte. Searching with rfind from position 0 can match only at the start,
  // so a result of 0 means the message begins with this prefix.
  EXPECT_EQ(Reader::read(json::Json::parse(R"({"path":"a","content":[256]})"))
                .error()
                .text()
                .rfind("invalid value: ", 0),
            0u);
  EXPECT_EQ(Reader::read(json::Json::parse(R"([1])")).error().text().rfind("invalid type: ", 0),
            0u);
}

TEST(DownloadedSkillFileJson, ReadsBytesGivenAsBase64) {
  using Reader = json::FromJson<DownloadedSkillFile>;
  // Holds each byte value once. 256 is 85 groups of three and one byte over, so its Base64 text
  // also ends in padding.
  const std::vector<std::uint8_t> every = [] {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
  }();
  const std::string every_text(every.begin(), every.end());
  // text -> bytes, or nothing when refused
  const std::vector<std::pair<std::string, std::optional<std::vector<std::uint8_t>>>> cases = {
      {"", std::vector<std::uint8_t>{}},
      {"aGk=", std::vector<std::uint8_t>{104, 105}},
      {"aGk/", std::vector<std::uint8_t>{104, 105, 63}},
      {"YQ==", std::vector<std::uint8_t>{97}},
      {platform::sha256::base64(every_text), every},
      {"aGk", std::nullopt},
      {"aG k", std::nullopt},
      {"a=k=", std::nullopt},
      {"aGk=aGk=", std::nullopt},
      {"aGk\n", std::nullopt},
  };
  // As a worked case, "aGk/" stands for the 6-bit values 26, 6, 36 and 63, which join into the
  // bytes 104, 105 and 63. The refused texts lack padding, hold a blank or newline, or have "="
  // before the end.
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    json::Json value = {{"path", "a"}, {"content", text}};
    // Reading comes first because taking may empty the value.
    auto read = Reader::read(value);
    auto taken = Reader::take(value);
    ASSERT_EQ(read.has_value(), bytes.has_value()) << (read ? "" : read.error().text());
    ASSERT_EQ(taken.has_value(), bytes.has_value());
    if (!bytes) {
      EXPECT_EQ(read.error().text(), "invalid value: `content` is not Base64 text");
      EXPECT_EQ(taken.error(), read.error());
      continue;
    }
    EXPECT_EQ(std::vector<std::uint8_t>(read->content.begin(), read->content.end()), *bytes);
    EXPECT_EQ(*taken, *read);
  }
  // The path is still required.
  EXPECT_EQ(Reader::read(json::Json::parse(R"({"content":"aGk="})")).error().text(),
            "missing field `path`");
}

TEST(DownloadedFiles, TakingLetsTheParsedBytesGoAndRefusesAsReading) {
  using Reader = json::FromJson<std::vector<DownloadedSkillFile>>;
  const char* cases[] = {
      R"([{"path":"a","content":[104,105]},{"content":[7],"path":"b","x":1}])",
      R"([{"path":"a","content":[]}])",
      R"([{"path":"a","content":[1,300]}])",
      R"([{"path":"a","content":[1,2]},{"content":[3]}])",
      R"([{"path":5,"content":[1,2]}])",
      R"([{"path":"a"}])",
      R"([{"path":"a","content":"x"}])",
      R"([{"path":"a","content":[1,2]},7])",
      R"({"path":"a","content":[1,2]})",
      R"([1,2])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto value = json_strict::parse_strict_compact(std::string_view(text));
    ASSERT_TRUE(value) << value.error();
    const auto read = Reader::read(*value);
    // Must be worked out before the take, which clears the bytes. The order of the conditions
    // matters: on a mutable value, operator[] with a missing key would insert a null and change
    // the input, so contains is asked first.
    const bool held = value->is_array() && !value->empty() && (*value)[0].is_object() &&
                      (*value)[0].contains("content") && (*value)[0]["content"].is_binary();
    const auto taken = Reader::take(*value);
    ASSERT_EQ(taken.has_value(), read.has_value());
    if (!read) {
      EXPECT_EQ(taken.error(), read.error());
      continue;
    }
    EXPECT_EQ(*taken, *read);
    // The parsed text no longer holds the first file's bytes: they are
    // never held twice.
    if (held) {
      EXPECT_TRUE((*value)[0]["content"].get_binary().empty());
    }
  }
}

TEST(DownloadedFiles, FileContentsTakeEachFilesBytesWithoutCopying) {
  std::vector<DownloadedSkillFile> files{
      {"SKILL.md", "hi"}, {"a/b", std::string("\0\xff", 2)}, {"big.dat", std::string(4096, 'x')}};
  // The address is noted before the call. At 4096 characters the string keeps its bytes on the
  // heap, so a move hands over the same buffer; a short string stored inside the object would
  // change address even when moved.
  const char* big = files[2].content.data();
  const auto taken = take_file_contents(files);
  ASSERT_TRUE(taken.has_value());
  const auto& contents = *taken;
  EXPECT_TRUE(files.empty());
  ASSERT_EQ(contents.size(), 3u);
  EXPECT_EQ(contents[0], (std::pair<std::string, std::string>{"SKILL.md", "hi"}));
  EXPECT_EQ(contents[1], (std::pair<std::string, std::string>{"a/b", std::string("\0\xff", 2)}));
  EXPECT_EQ(contents[2].second, std::string(4096, 'x'));
  // The very buffer the download filled: 50 MB are not written twice.
  EXPECT_EQ(contents[2].second.data(), big);
}

}  // namespace
}  // namespace tarnix::content
