// The skill-file and manifest commands on real directories: read_skill_file
// directly, inspect_skill_manifest through a dispatcher as the interface
// calls it, and through the ipc-call tool of the real command table.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "commands/sync.h"
#include "library/cloud/skill_files.h"
#include "platform/sha256.h"
#include "support/failure.h"
#include "support/ipc_failure.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/unprivileged.h"

namespace tarnix::commands::sync {
namespace {
namespace sync_skill_files_test {

using ::tarnix::library::cloud::read_skill_file;

using tarnix::testing::ipc_failure_code;
using tarnix::testing::quote;
using tarnix::testing::slurp;

namespace fs = std::filesystem;

// The stream closes on return, so a caller can check or resize the file straight away. Truncation
// matters to callers that write one path repeatedly: nothing of a longer earlier content stays
// behind.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Copies from the stream buffer, so whitespace and NUL bytes come through. A file that cannot be
// opened reads as empty text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lays out the tree the tests share: a 19-byte SKILL.md, a nested binary file, a link that stays
// inside the skill and one that leaves it. outside.txt is a real file right beside the root, so a
// path climbing out of the skill would find bytes to return if it were not refused.
class SkillFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root / "SKILL.md", "---\nname: demo\n---\n");
    // The length is given because the literal holds a NUL: 5 letters, the NUL, the 8 characters of
    // "with nul" and \xff make 15 bytes. As a plain C string it would end after 5.
    write_file(root / "docs/deep/guide.md", std::string("bytes\0with nul\xff", 15));
    write_file(tmp / "outside.txt", "outside");
    fs::create_symlink(tmp / "outside.txt", root / "escape.txt");
    fs::create_symlink(root / "SKILL.md", root / "alias.md");
  }

  // The answer's bytes as text, or the failure (support/failure.h) prefixed
  // with "error: ".
  std::string read(const std::string& root_path, const std::string& relative) {
    auto bytes = read_skill_file(root_path, relative);
    if (!bytes) return "error: " + tarnix::testing::failure(bytes.error());
    return std::string(bytes->begin(), bytes->end());
  }

  // Must stay declared before root: members are initialised in declaration order, and root is
  // built from it.
  tarnix::testing::TempDir tmp;
  fs::path root = tmp / "skill";
};

TEST_F(SkillFiles, ReadsWholeFilesInsideTheSkill) {
  EXPECT_EQ(read(root.string(), "SKILL.md"), "---\nname: demo\n---\n");
  EXPECT_EQ(read(root.string(), "docs/deep/guide.md"), std::string("bytes\0with nul\xff", 15));
  EXPECT_EQ(read(root.string(), "./docs/./deep/guide.md"), std::string("bytes\0with nul\xff", 15));
  // The link's target lies inside the root, so the target's bytes are the answer; escape.txt, a
  // link of the same kind that leads out, is refused in the tests below.
  EXPECT_EQ(read(root.string(), "alias.md"), "---\nname: demo\n---\n");
  // The root may itself be reached through a link.
  fs::create_directory_symlink(root, tmp / "root-link");
  EXPECT_EQ(read((tmp / "root-link").string(), "SKILL.md"), "---\nname: demo\n---\n");
}

// A preview asks for the first bytes only: a large file is read no further
// than the limit, a shorter file is answered whole, and the checks on the
// path still come first.
TEST_F(SkillFiles, ALimitReadsOnlyTheFirstBytes) {
  std::string big(3 * 65536 + 7, 'x');
  // The letters repeat every 26 bytes, and 65536 % 26 is 16, so a stretch of 65536 bytes skipped
  // or read twice would shift the letters after it and fail the comparison. A constant fill would
  // hide that.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  write_file(root / "big.md", big);
  struct Case {
    std::string relative;
    std::optional<std::uint64_t> limit;
    std::string want;
  };
  // The limits fall below, inside and beyond the 196615 bytes of big.md. A limit of 0 is a valid
  // request with an empty answer, not the same as no limit. The last two rows show that a small
  // limit does not get a refused path through.
  const std::vector<Case> cases = {
      {"big.md", 10, big.substr(0, 10)},
      {"big.md", 65536 + 3, big.substr(0, 65536 + 3)},
      {"big.md", big.size() + 100, big},
      {"big.md", std::nullopt, big},
      {"big.md", 0, ""},
      {"SKILL.md", 4, "---\n"},
      {"../outside.txt", 4, "error: 技能文件路径不安全"},
      {"escape.txt", 4, "error: 技能文件位于技能目录之外或不是普通文件"},
  };
  for (const auto& c : cases) {
    auto bytes = read_skill_file(root.string(), c.relative, c.limit);
    const std::string got =
        bytes ? std::string(bytes->begin(), bytes->end()) : "error: " + bytes.error().text();
    EXPECT_EQ(got, c.want) << c.relative << " limit " << (c.limit ? *c.limit : -1);
  }
}

// Nothing past the limit is read: the head of a sparse 4 GiB file comes
// back at once (a whole read would hold the 4 GiB in memory).
TEST_F(SkillFiles, ALimitLeavesTheRestUnread) {
  write_file(root / "huge.bin", "head");
  // Growing the file adds a hole that reads as zeros, so the byte after "head" is a NUL; the last
  // check compares it as the fifth byte.
  fs::resize_file(root / "huge.bin", std::uintmax_t{4} << 30);
  auto bytes = read_skill_file(root.string(), "huge.bin", 256 * 1024);
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_EQ(bytes->size(), 256u * 1024);
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 5), std::string("head\0", 5));
}

// Without a limit, or with one past the cap, no more than the cap is ever
// read: a file longer than it is refused at once, whatever its size (sparse
// files, so nothing large is written), and a file of exactly the cap is
// answered whole.
TEST_F(SkillFiles, NoReadGoesPastTheCap) {
  using ::tarnix::library::cloud::kMaxSkillFileRead;
  struct Case {
    std::uintmax_t size;
    std::optional<std::uint64_t> limit;
    bool answered;
  };
  // A limit above the cap does not raise the cap: 2 GiB with a 3 GiB limit is refused just as with
  // none. The boundary is inclusive, since a file of exactly the cap is answered and one byte more
  // is not.
  const std::vector<Case> cases = {
      {std::uintmax_t{2} << 30, std::nullopt, false},
      {std::uintmax_t{2} << 30, std::uint64_t{3} << 30, false},
      {kMaxSkillFileRead + 1, std::nullopt, false},
      {kMaxSkillFileRead, std::nullopt, true},
      {kMaxSkillFileRead, kMaxSkillFileRead + 10, true},
  };
  for (const auto& c : cases) {
    // Cuts the file back to 19 bytes first, so the size of the round before does not carry over;
    // the resize then fills up with zeros.
    write_file(root / "SKILL.md", "---\nname: demo\n---\n");
    fs::resize_file(root / "SKILL.md", c.size);
    auto bytes = read_skill_file(root.string(), "SKILL.md", c.limit);
    const std::string label =
        std::to_string(c.size) + " limit " + (c.limit ? std::to_string(*c.limit) : "none");
    if (c.answered) {
      ASSERT_TRUE(bytes) << label << ": " << bytes.error();
      EXPECT_EQ(bytes->size(), c.size) << label;
    } else {
      ASSERT_FALSE(bytes) << label;
      EXPECT_EQ(bytes.error().text(),
                "技能文件过大，无法读取: " + fs::canonical(root / "SKILL.md").string())
          << label;
    }
  }
}

// Two refusals are told apart. A path that is absolute or climbs with ".." is unsafe as written;
// one that is well formed but resolves outside the root, or to something other than a regular
// file, gets the other message.
TEST_F(SkillFiles, RefusesWhatIsNotAFileOfTheSkill) {
  const std::string outside = "error: 技能文件位于技能目录之外或不是普通文件";
  const std::string unsafe = "error: 技能文件路径不安全";
  EXPECT_EQ(read(root.string(), "../outside.txt"), "error: 技能文件路径不安全");
  EXPECT_EQ(read(root.string(), "docs/../../outside.txt"), unsafe);
  EXPECT_EQ(read(root.string(), (tmp / "outside.txt").string()), unsafe);
  EXPECT_EQ(read(root.string(), "escape.txt"), outside);
  // "." and the empty path both name the root itself, a directory, so they are refused like "docs"
  // and not as unsafe paths.
  EXPECT_EQ(read(root.string(), "."), outside);
  EXPECT_EQ(read(root.string(), ""), outside);
  // The system error that follows for missing.md quotes the relative path as it was asked for,
  // where the unreadable file further down is named by its resolved path.
  EXPECT_EQ(read(root.string(), "docs"), outside);
  EXPECT_EQ(read(root.string(), "missing.md"),
            "error: 无法读取技能文件 missing.md: No such file or directory (os error 2)");
}

TEST_F(SkillFiles, UnusableRootsAnswerTheirCode) {
  // A link whose target is gone gets a code of its own, apart from a root that does not exist at
  // all. In each of the three answers the path is the root as given, not the file asked for.
  fs::create_symlink(tmp / "gone", tmp / "dangling");
  EXPECT_EQ(read((tmp / "dangling").string(), "SKILL.md"),
            "error: skillLinkBroken{path=" + (tmp / "dangling").string() + "}");
  EXPECT_EQ(read((tmp / "missing").string(), "SKILL.md"),
            "error: skillDirMissing{path=" + (tmp / "missing").string() + "}");
  EXPECT_EQ(read((tmp / "outside.txt").string(), "x"),
            "error: skillNotDirectory{path=" + (tmp / "outside.txt").string() + "}");
}

TEST_F(SkillFiles, AnUnreadableFileNamesItsResolvedPath) {
  // 0777 without the two write bits is 0755, which lets the unprivileged user pass through the
  // temporary directory to reach the skill.
  fs::permissions(tmp.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(root / "SKILL.md", fs::perms::none);
  // Mode bits do not stop root, so the read has to run as another user to be denied. It asks for
  // alias.md, yet the message names SKILL.md, the link's target.
  auto answer = tarnix::testing::run_unprivileged([&] { return read(root.string(), "alias.md"); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "error: 无法读取技能文件 " + (fs::canonical(root) / "SKILL.md").string() +
                         ": Permission denied (os error 13)");
}

TEST_F(SkillFiles, CommandsAnswerThroughTheDispatcher) {
  ipc::StateRegistry states;
  app::HeadlessApp app;
  // Async work lands in this vector instead of on another thread, and the test runs it itself, so
  // an answer is there as soon as the call helper returns.
  std::vector<std::function<void()>> queued;
  ipc::Dispatcher dispatcher(
      states, app, [&](std::function<void()> task) { queued.push_back(std::move(task)); });
  register_sync_commands(dispatcher);
  EXPECT_EQ(dispatcher.table().at("inspect_skill_manifest"), ipc::Mode::Async);
  EXPECT_EQ(dispatcher.table().at("read_skill_file"), ipc::Mode::Async);
  EXPECT_EQ(dispatcher.table().at("prepare_skill_upload"), ipc::Mode::Async);

  auto call = [&](const std::string& name, json::Json args) {
    // Starts as a failure, so a callback that is not called shows up as "no answer" instead of
    // passing for a result.
    Result<json::Json> answer = Err("no answer");
    // Tasks of an earlier call must go before the loop below runs: their callbacks refer to that
    // call's own answer variable, which no longer exists.
    queued.clear();
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), "main",
                                    [&](Result<json::Json> r) { answer = std::move(r); }));
    for (auto& task : queued) task();
    return answer;
  };

  auto manifest = call("inspect_skill_manifest", {{"path", root.string()}});
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ((*manifest)["rootPath"], fs::canonical(root).string());
  EXPECT_EQ((*manifest)["files"].size(), 3u);  // alias.md, SKILL.md, docs/deep/guide.md
  // The front matter of SKILL.md declares no icon, and the key is then absent, not null.
  EXPECT_FALSE(manifest->contains("declaredIcon"));

  auto missing = call("inspect_skill_manifest", {{"path", (tmp / "nope").string()}});
  EXPECT_EQ(missing.error().code(), ErrorCode::SkillDirMissing);

  auto bytes = call("read_skill_file", {{"rootPath", root.string()}, {"relativePath", "SKILL.md"}});
  ASSERT_TRUE(bytes) << bytes.error();
  // Without an encoding the file comes back as a JSON array of byte values, so its size is the
  // file's 19 bytes.
  EXPECT_EQ(bytes->front(), 45);  // '-'
  EXPECT_EQ(bytes->size(), 19u);

  auto head = call("read_skill_file",
                   {{"rootPath", root.string()}, {"relativePath", "SKILL.md"}, {"limit", 3}});
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(*head, json::Json::array({45, 45, 45}));
  // A null limit counts as no limit, so a caller may send the key without a value.
  auto whole =
      call("read_skill_file",
           {{"rootPath", root.string()}, {"relativePath", "SKILL.md"}, {"limit", nullptr}});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 19u);
  auto encoded = call("read_skill_file", {{"rootPath", root.string()},
                                          {"relativePath", "SKILL.md"},
                                          {"limit", 3},
                                          {"encoding", "bytes"}});
  ASSERT_TRUE(encoded) << encoded.error();
  // With the "bytes" encoding the answer carries a byte view, and answer_value turns it into the
  // same array that the plain form gives.
  ASSERT_NE(json::byte_answer_view(*encoded), nullptr);
  EXPECT_EQ(json::answer_value(*encoded), json::Json::array({45, 45, 45}));
  auto unknown_encoding =
      call("read_skill_file",
           {{"rootPath", root.string()}, {"relativePath", "SKILL.md"}, {"encoding", "hex"}});
  EXPECT_EQ(unknown_encoding.error().text(), "unknown encoding: hex");
  auto escaping =
      call("read_skill_file",
           {{"rootPath", root.string()}, {"relativePath", "../outside.md"}, {"encoding", "bytes"}});
  EXPECT_FALSE(escaping);
  // A negative limit has to fail: converted to an unsigned 64-bit number, -1 would be the largest
  // limit there is and would pass as a request for the whole file.
  auto negative = call("read_skill_file",
                       {{"rootPath", root.string()}, {"relativePath", "SKILL.md"}, {"limit", -1}});
  EXPECT_FALSE(negative);

  auto no_key = call("read_skill_file", {{"rootPath", root.string()}});
  EXPECT_EQ(no_key.error().code(), ErrorCode::InvalidArgs);
  EXPECT_EQ(no_key.error().detail("key"), "relativePath");

  // Nothing was put into the state registry, so a command that needs a state is refused with this
  // text even though its arguments are well formed.
  auto no_state = call("prepare_skill_upload", {{"paths", json::Json::array()}});
  EXPECT_EQ(no_state.error().text(),
            "state not managed for field `state` on command `prepare_skill_upload`. You must call "
            "`.manage()` before using this command");
}

// A SKILL.md that is there but no file to read is refused through the
// dispatcher, not answered as a skill without it (nor waited on).
TEST_F(SkillFiles, ASkillMdThatIsNoFileIsRefused) {
  ipc::StateRegistry states;
  app::HeadlessApp app;
  std::vector<std::function<void()>> queued;
  ipc::Dispatcher dispatcher(
      states, app, [&](std::function<void()> task) { queued.push_back(std::move(task)); });
  register_sync_commands(dispatcher);
  const fs::path skill_md = root / "SKILL.md";
  // Opening a FIFO to read blocks until a writer comes, and /dev/zero has no end, so a command
  // that simply opened and read these would hang the test. An ASSERT inside make leaves only that
  // lambda, not the test.
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(skill_md.c_str(), 0600), 0); }},
      {"socket", [&] { ASSERT_EQ(::mknod(skill_md.c_str(), S_IFSOCK | 0600, 0), 0); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", skill_md); }},
      {"dangling link", [&] { fs::create_symlink(tmp / "gone", skill_md); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the entry itself: for a link that is the link and not its target, so /dev/zero is
    // not touched.
    fs::remove(skill_md);
    c.make();
    Result<json::Json> answer = Err("no answer");
    queued.clear();
    ASSERT_TRUE(dispatcher.dispatch("inspect_skill_manifest", json::Json{{"path", root.string()}},
                                    "main", [&](Result<json::Json> r) { answer = std::move(r); }));
    for (auto& task : queued) task();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), ErrorCode::SkillFileNotRegular);
    // The path names the entry in the skill, also for the two links, and not where they lead.
    EXPECT_EQ(tarnix::testing::failure(answer.error()),
              "skillFileNotRegular{path=" + skill_md.string() + "}");
  }
}

// The command as the application table registers it, run by ipc-call.
TEST_F(SkillFiles, IpcCallInspectSkillManifest) {
  fs::create_directories(tmp / "home");
  // The JSON is put together by hand, so the temporary path must hold no quote or backslash.
  const std::string args = "{\"path\":\"" + root.string() + "\"}";
  // env -i starts the tool with an empty environment, so just the PATH and HOME given here reach
  // it, and HOME points into the temporary directory.
  const std::string cmd = "env -i PATH=/usr/bin:/bin HOME=" + quote((tmp / "home").string()) + " " +
                          quote(tarnix::testing::test_build_dir() + "/ipc-call") +
                          " inspect_skill_manifest " + quote(args) + " >" +
                          quote((tmp / "out.txt").string()) + " 2>" +
                          quote((tmp / "err.txt").string());
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << read_text(tmp / "err.txt");
  const auto answer = json::Json::parse(read_text(tmp / "out.txt"));

  // The content hash over the sorted files, computed here on its own.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"SKILL.md", "---\nname: demo\n---\n"},
      {"alias.md", "---\nname: demo\n---\n"},
      {"docs/deep/guide.md", std::string("bytes\0with nul\xff", 15)}};
  std::string recipe;
  for (const auto& [path, bytes] : files) {
    recipe += path + '\0' + platform::sha256::sha256_hex(bytes) + '\0';
    // The size goes in as 8 bytes, lowest first: 19 becomes 0x13 followed by seven zero bytes. The
    // list above must already be in byte order, where "S" comes before "a".
    for (int k = 0; k < 8; ++k) recipe += static_cast<char>((bytes.size() >> (8 * k)) & 0xff);
  }
  EXPECT_EQ(answer["contentHash"], platform::sha256::sha256_hex(recipe));
  // 19 + 19 + 15: the linked alias.md counts with the full size of its target.
  EXPECT_EQ(answer["totalSize"], 53);
  EXPECT_EQ(answer["files"][0]["path"], "SKILL.md");
  EXPECT_EQ(answer["files"][0]["mime"], "text/markdown");

  const std::string bad = "env -i PATH=/usr/bin:/bin HOME=" + quote((tmp / "home").string()) + " " +
                          quote(tarnix::testing::test_build_dir() + "/ipc-call") +
                          " inspect_skill_manifest " +
                          quote("{\"path\":\"" + (tmp / "outside.txt").string() + "\"}") +
                          " >/dev/null 2>" + quote((tmp / "err.txt").string());
  const int bad_status = std::system(bad.c_str());
  // A refused command exits with 1, and its code is read from what the tool wrote to stderr.
  EXPECT_EQ(WEXITSTATUS(bad_status), 1);
  EXPECT_EQ(ipc_failure_code(read_text(tmp / "err.txt")), "skillNotDirectory");
}

}  // namespace sync_skill_files_test
}  // namespace
}  // namespace tarnix::commands::sync
