// Downloaded files staged a batch at a time, then named by the install and
// update commands, through the real dispatcher on a real data directory
// (start-up resolves the library root and the database from HOME).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "app/headless_app.h"
#include "app/startup.h"
#include "content/manifest.h"
#include "library/cloud/staged_files.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace staging = library::cloud;
using Json = json::Json;

// Whole groups of three bytes become four characters. A tail of one or two bytes is padded with
// '=', and empty input gives an empty string. The four bytes 00 01 ff fe give "AAH/" for the first
// three and "/g==" for the last.
std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: ff would otherwise widen to a negative
    // number and overwrite the bits of its neighbours.
    const std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                            std::uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t n = std::uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= std::uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class StagedFiles : public ::testing::Test {
 protected:
  // HOME must point into the temporary directory before make_core and windowless_setup run, since
  // start-up resolves its paths from it. A failed start-up is recorded with EXPECT because a
  // constructor cannot use ASSERT, which returns from the function.
  StagedFiles() : base(fs::canonical(tmp.path())), home(base / "home") {
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    // XDG variables inherited from the developer's session could name directories outside the
    // temporary home, so they are cleared as well.
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
      ::unsetenv(var);
    core = app::make_core(app);
    auto ready = app::windowless_setup(*core);
    EXPECT_TRUE(ready.has_value()) << (ready ? "" : ready.error().text());
  }

  Result<Json> call(const std::string& name, Json args) {
    return call(name, ipc::Payload(std::move(args)));
  }
  // Turns the dispatcher's callback into a plain return value. The lambda holds a reference to the
  // local promise, so this function must not return before the answer arrives; get() keeps waiting
  // even after the 30 second check has failed. Each dispatch must answer once, as a second
  // set_value would throw.
  Result<Json> call(const std::string& name, ipc::Payload payload) {
    std::promise<Result<Json>> answer;
    auto future = answer.get_future();
    core->dispatcher->dispatch(name, std::move(payload), "main",
                               [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    return future.get();
  }

  // A version's manifest (built from the files written to a scratch
  // directory) and the install arguments without its files.
  Json install_args(const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path dir = base / "download";
    // Files left by an earlier call would otherwise be counted into this manifest.
    fs::remove_all(dir);
    for (const auto& [path, content] : files) write_text(dir / path, content);
    auto manifest = content::build_manifest(dir);
    EXPECT_TRUE(manifest) << (manifest ? "" : manifest.error().text());
    return {{"ownerUserId", "u1"},
            {"directoryName", "demo"},
            {"manifest", Json::parse(manifest ? manifest->to_json_text().value_or("{}") : "{}")},
            {"cloudSkillId", "c1"},
            {"cloudVersionId", "v1"},
            {"workspaceId", "w1"},
            {"workspaceType", "team"},
            {"targetInstanceIds", Json::array()},
            {"targetProjectRoots", Json::array()},
            {"confirmOverwrite", false}};
  }

  // Sends the contents as base64 inside the JSON, so bytes that are not valid text survive.
  // Calling it again with the same id adds to that staging, which is how the tests build one
  // version from several batches.
  Result<Json> stage(const std::string& id,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    Json list = Json::array();
    for (const auto& [path, content] : files) {
      list.push_back({{"path", path}, {"content", base64(content)}});
    }
    return call("stage_cloud_skill_files", {{"stagingId", id}, {"files", std::move(list)}});
  }

  // Declaration order matters: base is computed from tmp and home from base. Destruction runs in
  // reverse, so core goes before the app it was made with, and the temporary directory goes last.
  TempDir tmp;
  fs::path base;
  fs::path home;
  app::HeadlessApp app;
  std::unique_ptr<app::Core> core;
};

// The explicit length 4 keeps the leading zero byte, at which a plain literal would end. The tests
// pick files by index, so the order here is part of their setup.
const std::vector<std::pair<std::string, std::string>> kVersion = {
    {"SKILL.md", "---\nname: demo\n---\nBody\n"},
    {"data/a.bin", std::string("\0\x01\xff\xfe", 4)},
    {"data/b.txt", "bravo\n"},
    {"notes.md", "n\n"}};

TEST_F(StagedFiles, AnInstallTakesTheBatchesStagedBeforeItAndTheStagingIsGoneAfter) {
  ASSERT_TRUE(stage("s1", {kVersion[0], kVersion[1]}).has_value());
  ASSERT_TRUE(stage("s1", {kVersion[2], kVersion[3]}).has_value());
  Json args = install_args(kVersion);
  args["stagedFiles"] = "s1";
  auto installed = call("install_cloud_skill_to_library", args);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  const fs::path entity = home / ".agents/skills/.spaces/w1/demo";
  for (const auto& [path, content] : kVersion) EXPECT_EQ(read_text(entity / path), content) << path;
  // Taken whole: naming it again finds nothing.
  auto again = call("install_cloud_skill_to_library", args);
  // The same arguments are sent again with demo already installed, and the error is still about
  // the staging rather than the existing directory.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), staging::kStagingUnknown);
}

// A batch given as {path, size} with the bytes one after another in the
// call's byte body.
ipc::Payload body_batch(const std::string& id,
                        const std::vector<std::pair<std::string, std::uint64_t>>& sizes,
                        const std::string& body) {
  // Order counts, because the body carries no separators. Sizes are passed apart from the body so
  // that a caller can make the two disagree.
  Json list = Json::array();
  for (const auto& [path, size] : sizes) list.push_back({{"path", path}, {"size", size}});
  return ipc::ArgsWithBody{{{"stagingId", id}, {"files", std::move(list)}},
                           ipc::Bytes(body.begin(), body.end())};
}

TEST_F(StagedFiles, ABatchWhoseBytesComeAsTheBodyIsCutBySizesAndInstalledExact) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::vector<std::pair<std::string, std::string>> version = {
      kVersion[0], {"data/every.bin", every_byte}, {"data/empty.txt", ""}, kVersion[2]};
  std::string joined;
  for (const auto& file : version) joined += file.second;
  const std::vector<std::pair<std::string, std::uint64_t>> sizes = {
      {version[0].first, version[0].second.size()},
      {version[1].first, 256},
      {version[2].first, 0},
      {version[3].first, version[3].second.size()}};

  // Sizes that do not add up to the body stage nothing, whichever way they miss.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::uint64_t>> sizes;
    std::string body;
  } refused[] = {
      {"sizes over the body", sizes, joined.substr(0, joined.size() - 1)},
      {"sizes short of the body", sizes, joined + "x"},
      {"a size past the end", {{"a", joined.size() + 1}, {"b", 0}}, joined},
      {"a size wrapping around", {{"a", 5}, {"b", ~std::uint64_t{0} - 4}}, joined},
  };
  for (const auto& c : refused) {
    auto answer = call("stage_cloud_skill_files", body_batch("bad", c.sizes, c.body));
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error().text(), staging::kStagingBodyMismatch) << c.what;
    // In the first case three files fit before the last falls short, so this also shows that no
    // leading part of a refused batch is kept.
    EXPECT_EQ(staging::take_staged_files("bad").error().text(), staging::kStagingUnknown) << c.what;
  }

  ASSERT_TRUE(call("stage_cloud_skill_files",
                   body_batch("raw", {sizes[0], sizes[1]}, version[0].second + version[1].second))
                  .has_value());
  // This batch opens with the zero-length file: it takes nothing from the body, and the next
  // file's 6 bytes still start at offset 0.
  ASSERT_TRUE(call("stage_cloud_skill_files",
                   body_batch("raw", {sizes[2], sizes[3]}, version[2].second + version[3].second))
                  .has_value());
  Json args = install_args(version);
  args["stagedFiles"] = "raw";
  auto installed = call("install_cloud_skill_to_library", args);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const fs::path entity = home / ".agents/skills/.spaces/w1/demo";
  for (const auto& [path, content] : version) EXPECT_EQ(read_text(entity / path), content) << path;
}

TEST_F(StagedFiles, AStagedFileThatFailsItsCheckLeavesNothingInTheLibrary) {
  auto bad = kVersion;
  // The manifest is built from kVersion, where this file has 6 bytes; the staged one has 9, so the
  // size check refuses it. Two good files come before it, so a partial install would show.
  bad[2].second = "tampered\n";
  ASSERT_TRUE(stage("s2", {bad[0], bad[1]}).has_value());
  ASSERT_TRUE(stage("s2", {bad[2], bad[3]}).has_value());
  Json args = install_args(kVersion);
  args["stagedFiles"] = "s2";
  auto refused = call("install_cloud_skill_to_library", args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "文件大小校验失败: data/b.txt");
  EXPECT_FALSE(fs::exists(home / ".agents/skills/.spaces/w1/demo"));
  auto listed = call("list_library_skills", {{"refreshStatus", false}, {"ownerUserId", "u1"}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Searching the whole dump covers every field, so a library record left without its directory
  // would be caught too.
  EXPECT_EQ(listed->dump().find("demo"), std::string::npos) << listed->dump();
}

TEST_F(StagedFiles, DiscardedOrPushedOutStagingsAreUnknownAndOversizedOnesRefused) {
  ASSERT_TRUE(stage("gone", {kVersion[0]}).has_value());
  ASSERT_TRUE(call("discard_staged_cloud_skill_files", {{"stagingId", "gone"}}).has_value());
  EXPECT_EQ(staging::take_staged_files("gone").error().text(), staging::kStagingUnknown);

  // The oldest of more than kMaxStagings goes.
  for (std::size_t i = 0; i <= staging::kMaxStagings; ++i) {
    ASSERT_TRUE(stage("held-" + std::to_string(i), {kVersion[0]}).has_value());
  }
  EXPECT_EQ(staging::take_staged_files("held-0").error().text(), staging::kStagingUnknown);
  EXPECT_TRUE(staging::take_staged_files("held-1").has_value());

  // Fills one staging to exactly the file limit, which is accepted. The entries are given only
  // paths, so it is the count that the next file exceeds.
  std::vector<content::DownloadedSkillFile> many(content::kMaxDownloadFiles);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].path = "f" + std::to_string(i);
  ASSERT_TRUE(staging::stage_files("big", std::move(many)).has_value());
  auto over = staging::stage_files("big", {{"one-more", {}}});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "下载技能超过文件数量或总容量限制");
  // Going over the limit drops the whole staging, including the files accepted earlier, not just
  // the extra one.
  EXPECT_EQ(staging::take_staged_files("big").error().text(), staging::kStagingUnknown);

  auto unnamed = stage("", {kVersion[0]});
  ASSERT_FALSE(unnamed.has_value());
  EXPECT_EQ(unnamed.error().text(), staging::kStagingIdInvalid);
}

}  // namespace
}  // namespace tarnix::testing
