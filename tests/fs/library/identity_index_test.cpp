/*
 * Exercises the claim index, which keeps one JSON file for each ".spaces/<workspace>/<slug>" path
 * below ".tarnix-index/claims", with the claims of several accounts in it. The plain tests check
 * the path mapping and the JSON text by themselves. The fixture tests fill an index in a temporary
 * library through upserts, then read the files back from disk to see what later upserts, removals
 * and whole-account syncs left there. Write failures are injected by passing a failing file system
 * as the last argument, and the last two tests have threads and processes write to one claim file
 * at once.
 */
#include "library/identity_index.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/failing_fs.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "util/log.h"

namespace tarnix::library::identity_index {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::tree_snapshot;
using testing::write_text;

// The result depends on the arguments and constants alone, so two equal calls give equal claims
// and a test can compare a whole claim at once. For example, claim_of("b", "v2") has cloud id
// "cloud-b" and both hashes "h-v2". The listing hash is left unset, which the renderer writes as
// null.
IndexClaim claim_of(const std::string& owner, const std::string& version = "v1") {
  IndexClaim claim;
  claim.owner_user_id = owner;
  claim.library_skill_id = "lib-" + owner;
  claim.cloud_skill_id = "cloud-" + owner;
  claim.workspace_id = "ws";
  claim.workspace_type = records::CloudWorkspaceType::Team;
  claim.base_version = version;
  claim.base_hash = "h-" + version;
  claim.latest_cloud_version = version;
  claim.latest_cloud_hash = "h-" + version;
  claim.updated_at = "2026-12-14T01:02:03+00:00";
  return claim;
}

// Keeps the order of the file, so comparing the result also checks the sorting. A missing or
// unreadable file gives an empty list, just like a file without claims.
std::vector<std::string> owners_in(const fs::path& file) {
  std::vector<std::string> owners;
  if (auto read = read_file(file)) {
    for (const auto& claim : read->claims) owners.push_back(claim.owner_user_id);
  }
  return owners;
}

class IdentityIndex : public ::testing::Test {
 protected:
  fs::path root() const { return temp_.path() / "library"; }
  fs::path claims() const { return root() / ".tarnix-index" / "claims"; }
  // The extension is appended to the slug rather than replaced, because a slug may hold a dot
  // itself: "a.b" is stored as "a.b.json".
  fs::path file_of(const std::string& ws, const std::string& slug) const {
    return claims() / ws / (slug + ".json");
  }
  // ASSERT_TRUE returns from this helper only, so after a failed upsert the test is marked as
  // failed but still runs on.
  void upsert(const std::string& rel, const IndexClaim& claim) {
    auto done = upsert_claim(root(), rel, claim);
    ASSERT_TRUE(done) << done.error();
  }

  // GoogleTest builds a new fixture object for each test, so no index carries over from one test
  // to the next.
  testing::TempDir temp_;
};

TEST(ClaimPath, OnlyThreeSegmentSpacePathsHaveAClaimFile) {
  const fs::path root = "/lib";
  EXPECT_EQ(claim_path(root, ".spaces/ws/slug"), root / ".tarnix-index/claims/ws/slug.json");
  EXPECT_EQ(claim_path(root, ".spaces/ws/a.b"), root / ".tarnix-index/claims/ws/a.b.json");
  // Refused are too few or too many segments, a trailing slash, empty, "." and ".." segments,
  // backslashes, and a prefix that is missing or in another case. If ".spaces/../slug" were let
  // through, its file would land beside the claims directory instead of inside it.
  for (const char* refused :
       {".spaces/ws", ".spaces/ws/slug/", ".spaces/ws/slug/more", ".spaces//slug", ".spaces/./slug",
        ".spaces/../slug", ".spaces/ws/..", ".spaces/w\\s/slug", ".spaces/ws/s\\lug", "slug",
        ".Spaces/ws/slug", ""}) {
    EXPECT_EQ(claim_path(root, refused), std::nullopt) << refused;
  }
}

TEST(ClaimFileForm, WritesTheFixedLayoutAndReadsItBack) {
  IndexFile file;
  file.rel_path = ".spaces/ws/技能";
  // The quote in the owner forces escaping, and the two claims differ in the listing hash: set
  // here, null in the second one.
  file.claims.push_back(claim_of("u\"1"));
  file.claims.back().listing_hash = "lh";
  file.claims.push_back(claim_of("u2"));
  auto rendered = render(file);
  ASSERT_TRUE(rendered) << rendered.error();
  // Covers the second claim from the field after its owner onwards, so the field order and the
  // indentation are pinned as well as the values.
  const std::string claim_body =
      "      \"librarySkillId\": \"lib-u2\",\n"
      "      \"cloudSkillId\": \"cloud-u2\",\n"
      "      \"workspaceId\": \"ws\",\n"
      "      \"workspaceType\": \"team\",\n"
      "      \"baseVersion\": \"v1\",\n"
      "      \"baseHash\": \"h-v1\",\n"
      "      \"latestCloudVersion\": \"v1\",\n"
      "      \"latestCloudHash\": \"h-v1\",\n"
      "      \"listingHash\": null,\n"
      "      \"updatedAt\": \"2026-12-14T01:02:03+00:00\"\n";
  EXPECT_NE(rendered->find("{\n  \"schemaVersion\": 1,\n  \"relPath\": \".spaces/ws/技能\",\n"
                           "  \"claims\": [\n    {\n      \"ownerUserId\": \"u\\\"1\",\n"),
            std::string::npos)
      << *rendered;
  EXPECT_NE(rendered->find("    },\n    {\n      \"ownerUserId\": \"u2\",\n" + claim_body +
                           "    }\n  ]\n}"),
            std::string::npos)
      << *rendered;
  // The text ends at the closing brace, without a final newline.
  EXPECT_TRUE(rendered->ends_with("  ]\n}"));
  EXPECT_EQ(parse(*rendered), Result<IndexFile>(file));

  IndexFile empty;
  empty.rel_path = ".spaces/ws/x";
  EXPECT_EQ(render(empty),
            Result<std::string>("{\n  \"schemaVersion\": 1,\n  \"relPath\": \".spaces/ws/x\",\n"
                                "  \"claims\": []\n}"));
}

TEST(ClaimFileForm, AFileBreakingAReadingRuleReadsAsAbsent) {
  // A complete claim, with `fields` in place of its workspace type and
  // base hash.
  const auto claim = [](const std::string& fields) {
    // The object is left open on purpose: each case adds its own "}" and can put further fields
    // before it, such as a second owner or a listing hash.
    return R"({"ownerUserId":"u","librarySkillId":"l","cloudSkillId":"c","workspaceId":"w",)" +
           fields +
           R"(,"baseVersion":"1","latestCloudVersion":"1","latestCloudHash":"h",)"
           R"("updatedAt":"t")";
  };
  const std::string good = claim(R"("workspaceType":"team","baseHash":"h")");
  // The head goes directly before "relPath", so it has to end with a comma.
  const auto file = [](const std::string& head, const std::string& claims) {
    return "{" + head + R"("relPath":"r","claims":[)" + claims + "]}";
  };
  const std::string v1 = R"("schemaVersion":1,)";
  struct Case {
    std::string text;
    bool readable;
  };
  // Unknown fields, trailing whitespace and a missing claims list are accepted; null claims,
  // repeated known fields and text after the object are not. The version 4294967297 is 2^32 + 1,
  // which would pass for 1 if it were cut to 32 bits. The log checks below refer to cases 0 and 3
  // by position, so new cases belong at the end.
  const std::vector<Case> cases = {
      {file(v1, good + "}"), true},
      {file(v1 + R"("extra":[1],)", good + R"(,"more":{},"listingHash":null})") + " \r\n\t", true},
      {R"({"schemaVersion":1,"relPath":"r"})", true},
      {file(R"("schemaVersion":2,)", good + "}"), false},
      {file(v1, good + "}") + " x", false},
      {file(v1, good + R"(,"ownerUserId":"v"})"), false},
      {file(v1 + v1, good + "}"), false},
      {file(R"("schemaVersion":-1,)", good + "}"), false},
      {file(R"("schemaVersion":1.0,)", good + "}"), false},
      {file(R"("schemaVersion":4294967297,)", good + "}"), false},
      {file(R"("schemaVersion":"1",)", good + "}"), false},
      {file(v1, good + R"(,"listingHash":5})"), false},
      {file(v1, claim(R"("workspaceType":"team")") + "}"), false},
      {file(v1, claim(R"("workspaceType":"guild","baseHash":"h")") + "}"), false},
      {file(v1, "5"), false},
      {R"({"schemaVersion":1,"relPath":"r","claims":null})", false},
      {R"({"schemaVersion":1,"claims":[]})", false},
      {file(v1, good + "}").substr(0, 40), false},
      {"", false},
  };
  testing::TempDir dir;
  // The log has to be open before the first read, since its warnings are read back from this
  // directory.
  log::init(dir.path() / "logs");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path path = dir.path() / ("case-" + std::to_string(i) + ".json");
    write_text(path, cases[i].text);
    EXPECT_EQ(read_file(path).has_value(), cases[i].readable) << cases[i].text;
  }
  EXPECT_EQ(read_file(dir.path() / "missing.json"), std::nullopt);
  // Each skipped file is named in a warning; a missing one is not.
  log::flush();
  const std::string logged = read_text(dir.path() / "logs" / "brevandor.log");
  // Case 3 is the file with schema version 2.
  EXPECT_NE(logged.find("身份索引文件无法识别，已跳过 " + (dir.path() / "case-3.json").string()),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("case-0.json"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("missing.json"), std::string::npos) << logged;
}

TEST_F(IdentityIndex, UpsertCreatesReplacesAndSortsByAccountBytes) {
  upsert(".spaces/ws/a.b", claim_of("b"));
  EXPECT_TRUE(fs::is_directory(claims() / "ws"));
  upsert(".spaces/ws/a.b", claim_of("A"));
  upsert(".spaces/ws/a.b", claim_of("ab"));
  upsert(".spaces/ws/a.b", claim_of("a"));
  // The second claim for "b" replaces the first, so five upserts leave four owners. Byte order
  // puts "A" (0x41) before "a" (0x61), and "a" before the longer "ab".
  upsert(".spaces/ws/a.b", claim_of("b", "v2"));
  const auto file = read_file(file_of("ws", "a.b"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->rel_path, ".spaces/ws/a.b");
  EXPECT_EQ(owners_in(file_of("ws", "a.b")), (std::vector<std::string>{"A", "a", "ab", "b"}));
  EXPECT_EQ(file->claims.back(), claim_of("b", "v2"));
  // Owners are matched by exact case: "b" has a claim here, "B" has none.
  EXPECT_EQ(read_claim(root(), ".spaces/ws/a.b", "B"), std::nullopt);
  EXPECT_EQ(read_claim(root(), ".spaces/ws/a.b", "a"), claim_of("a"));
  // Only the claim file itself is left: no temporary sibling.
  EXPECT_EQ(fs::directory_iterator(claims() / "ws")->path().filename(), "a.b.json");
  EXPECT_EQ(std::distance(fs::directory_iterator(claims() / "ws"), fs::directory_iterator()), 1);
}

TEST_F(IdentityIndex, UpsertRewritesTheStoredPathAndReplacesAnUnreadableFile) {
  const fs::path file = file_of("ws", "s");
  write_text(file,
             R"({"schemaVersion":1,"relPath":".spaces/ws/other","junk":1,"claims":[)" +
                 std::string(R"({"ownerUserId":"u","librarySkillId":"l","cloudSkillId":"c",)") +
                 R"("workspaceId":"w","workspaceType":"team","baseVersion":"1",)" +
                 R"("baseHash":"h","latestCloudVersion":"1","latestCloudHash":"h",)" +
                 R"("updatedAt":"t","x":2}]})");
  // The stored path names another entity: the claim still answers here.
  EXPECT_TRUE(read_claim(root(), ".spaces/ws/s", "u"));
  // The claim of "u" is carried over, but the file is rendered anew: it gets the path it was
  // addressed by, loses the unknown fields and gains the listing hash that was absent.
  upsert(".spaces/ws/s", claim_of("v"));
  const std::string text = read_text(file);
  EXPECT_NE(text.find("\"relPath\": \".spaces/ws/s\""), std::string::npos);
  EXPECT_EQ(text.find("junk"), std::string::npos);
  EXPECT_NE(text.find("\"listingHash\": null"), std::string::npos);
  EXPECT_EQ(owners_in(file), (std::vector<std::string>{"u", "v"}));

  // With an unsupported version nothing can be carried over, so the upsert starts from an empty
  // list and "w" ends up alone.
  write_text(file, R"({"schemaVersion":2,"relPath":"r","claims":[]})");
  upsert(".spaces/ws/s", claim_of("w"));
  EXPECT_EQ(owners_in(file), (std::vector<std::string>{"w"}));
}

TEST_F(IdentityIndex, PathsWithoutAClaimFileAreLeftUntouched) {
  fs::create_directories(root());
  for (const char* rel : {"flat", ".spaces/ws", ".spaces/ws/s/", ".Spaces/ws/s"}) {
    // A path without a claim file is not an error: both changes report success and do nothing.
    EXPECT_TRUE(upsert_claim(root(), rel, claim_of("u")));
    EXPECT_TRUE(remove_attribution(root(), rel, "u"));
    EXPECT_EQ(read_claim(root(), rel, "u"), std::nullopt);
  }
  // The root exists, so an empty snapshot means that not even the index directory was created.
  EXPECT_EQ(tree_snapshot(root()), "");
}

TEST_F(IdentityIndex, RemovalDropsOneAccountAndDeletesAnEmptiedFile) {
  upsert(".spaces/ws/s", claim_of("a"));
  upsert(".spaces/ws/s", claim_of("b"));
  const fs::path file = file_of("ws", "s");
  const std::string before = read_text(file);
  // Removing an account that has no claim here must leave the text exactly as it was.
  ASSERT_TRUE(remove_attribution(root(), ".spaces/ws/s", "c"));
  EXPECT_EQ(read_text(file), before);
  ASSERT_TRUE(remove_attribution(root(), ".spaces/ws/s", "a"));
  EXPECT_EQ(owners_in(file), (std::vector<std::string>{"b"}));
  ASSERT_TRUE(remove_attribution(root(), ".spaces/ws/s", "b"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_directory(claims() / "ws"));

  // Unreadable and claimless files stay as they are.
  for (const std::string& text : {std::string(R"({"schemaVersion":1,"relPath":"r"})"),
                                  std::string(R"({"schemaVersion":1,"relPath":"r","claims":[)")}) {
    // Only a removal that takes out the last claim deletes the file; one that had no claims to
    // begin with is kept.
    write_text(file, text);
    ASSERT_TRUE(remove_attribution(root(), ".spaces/ws/s", "a"));
    EXPECT_EQ(read_text(file), text);
  }
}

TEST_F(IdentityIndex, AFailedWriteLeavesThePreviousFileAndNoTemporaryFile) {
  upsert(".spaces/ws/s", claim_of("a"));
  // Taken after a first upsert, so the directories already exist and any difference later on comes
  // from the failed write.
  const std::string before = tree_snapshot(root());
  for (const auto only : {fs_seam::Mutation::Rename, fs_seam::Mutation::WriteFile}) {
    fs_seam::FailingFs failing(fs_seam::real_fs());
    // Fails the first change of the given kind. An upsert writes a temporary sibling and then
    // renames it over the claim file, so the two kinds stop it at either step.
    failing.fail_at(1, only);
    auto done = upsert_claim(root(), ".spaces/ws/s", claim_of("b"), failing);
    ASSERT_FALSE(done);
    // A failed rename names the claim file, a failed write the temporary one; only the fixed start
    // of that name is compared.
    EXPECT_TRUE(done.error().text().starts_with(
        only == fs_seam::Mutation::Rename
            ? "无法替换索引文件 " + file_of("ws", "s").string()
            : "无法写入索引临时文件 " + (claims() / "ws").string() + "/s.tmp-"))
        << done.error();
    EXPECT_EQ(tree_snapshot(root()), before);
  }
}

// The index of one library: files of several accounts, and what the sweep
// must leave alone.
TEST_F(IdentityIndex, SyncMakesOneAccountsClaimsEqualToTheSnapshot) {
  upsert(".spaces/ws/kept", claim_of("me", "old"));
  upsert(".spaces/ws/kept", claim_of("other"));
  upsert(".spaces/ws/shared", claim_of("me"));
  upsert(".spaces/ws/shared", claim_of("other"));
  upsert(".spaces/ws2/mine", claim_of("me"));
  upsert(".spaces/ws2/theirs", claim_of("other"));
  // A claim of "me" in a file one level deeper than claim_path ever yields, so only a sweep that
  // walks the directories can find it.
  const std::string mine_deep = R"({"schemaVersion":1,"relPath":"deep","claims":[)" +
                                std::string(R"({"ownerUserId":"me","librarySkillId":"l",)") +
                                R"("cloudSkillId":"c","workspaceId":"w","workspaceType":"team",)" +
                                R"("baseVersion":"1","baseHash":"h","latestCloudVersion":"1",)" +
                                R"("latestCloudHash":"h","updatedAt":"t"}]})";
  write_text(claims() / "ws" / "nested" / "deep.json", mine_deep);
  // This file and the next three stay although the intact text behind them names "me": one is cut
  // short, two do not end in ".json" and one is a symbolic link.
  write_text(claims() / "ws" / "torn.json", mine_deep.substr(0, 50));
  write_text(claims() / "ws" / "notes.txt", mine_deep);
  write_text(claims() / "ws" / "x.tmp-0000", mine_deep);
  fs::create_symlink(claims() / "ws" / "nested" / "deep.json", claims() / "ws" / "link.json");
  const std::string theirs = read_text(file_of("ws2", "theirs"));

  IndexClaim fresh = claim_of("me", "new");
  // The fractional second must come back unchanged from the file.
  fresh.updated_at = "2026-12-14T02:00:00.5+00:00";
  ClaimSnapshot snapshot = {{".spaces/ws/kept", fresh}, {".spaces/ws3/new", fresh}};
  auto synced = sync_snapshot(root(), "me", snapshot);
  ASSERT_TRUE(synced) << synced.error();

  EXPECT_EQ(read_claim(root(), ".spaces/ws/kept", "me"), fresh);
  EXPECT_EQ(read_claim(root(), ".spaces/ws3/new", "me"), fresh);
  EXPECT_EQ(read_claim(root(), ".spaces/ws/kept", "other"), claim_of("other"));
  EXPECT_EQ(owners_in(file_of("ws", "shared")), std::vector<std::string>{"other"});
  EXPECT_FALSE(fs::exists(file_of("ws2", "mine")));
  // Its only claim belonged to "me", so the sweep emptied the file and deleted it.
  EXPECT_FALSE(fs::exists(claims() / "ws" / "nested" / "deep.json"));
  EXPECT_EQ(read_text(file_of("ws2", "theirs")), theirs);
  EXPECT_EQ(read_text(claims() / "ws" / "torn.json"), mine_deep.substr(0, 50));
  EXPECT_EQ(read_text(claims() / "ws" / "notes.txt"), mine_deep);
  EXPECT_EQ(read_text(claims() / "ws" / "x.tmp-0000"), mine_deep);
  // The link's target is gone by now, so fs::exists would follow it and report false; is_symlink
  // looks at the link itself.
  EXPECT_TRUE(fs::is_symlink(claims() / "ws" / "link.json"));

  // An empty snapshot takes the account out of the whole index.
  ASSERT_TRUE(sync_snapshot(root(), "me", {}));
  EXPECT_EQ(owners_in(file_of("ws", "kept")), std::vector<std::string>{"other"});
  EXPECT_FALSE(fs::exists(file_of("ws3", "new")));
  EXPECT_TRUE(fs::is_directory(claims() / "ws3"));
}

TEST_F(IdentityIndex, AFailedUpsertEndsTheSyncBeforeTheSweep) {
  upsert(".spaces/ws/elsewhere", claim_of("me"));
  const std::string elsewhere = read_text(file_of("ws", "elsewhere"));
  // The names are in alphabetical order as well as listing order, so the second rename belongs to
  // "second" either way.
  ClaimSnapshot snapshot = {{".spaces/ws/first", claim_of("me", "1")},
                            {".spaces/ws/second", claim_of("me", "2")},
                            {".spaces/ws/third", claim_of("me", "3")}};
  fs_seam::FailingFs failing(fs_seam::real_fs());
  failing.fail_at(2, fs_seam::Mutation::Rename);
  auto synced = sync_snapshot(root(), "me", snapshot, failing);
  ASSERT_FALSE(synced);
  EXPECT_TRUE(synced.error().text().starts_with("无法替换索引文件 ")) << synced.error().text();
  EXPECT_EQ(read_claim(root(), ".spaces/ws/first", "me"), claim_of("me", "1"));
  EXPECT_FALSE(fs::exists(file_of("ws", "second")));
  EXPECT_FALSE(fs::exists(file_of("ws", "third")));
  // This claim is not in the snapshot, so a sweep would have removed it. Its survival shows that
  // the sweep did not run after the failed upsert.
  EXPECT_EQ(read_text(file_of("ws", "elsewhere")), elsewhere);
}

TEST_F(IdentityIndex, ConcurrentThreadsLoseNoClaim) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each owner is unique, for example "t3-7", so every upsert must add one claim. Two
        // writers that read the same old file and both wrote it back would lose one of them.
        const std::string owner = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(upsert_claim(root(), ".spaces/ws/s", claim_of(owner)));
        // A sweep of another account runs alongside the claim writers.
        if (i % 5 == 0) {
          // Runs for i = 0, 5, 10, 15 and 20, which makes 40 sweeps over all threads. No claim
          // belongs to "nobody", so a sweep may not change the count.
          EXPECT_TRUE(sync_snapshot(root(), "nobody", {}));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads with 25 owners each leave 200 claims.
  EXPECT_EQ(owners_in(file_of("ws", "s")).size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(IdentityIndex, ConcurrentProcessesLoseNoClaim) {
  constexpr int kProcesses = 4;
  constexpr int kEach = 40;
  fs::create_directories(root());
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status, because a failed expectation in its copy of the
    // memory would never reach the parent. It leaves with _exit so that it neither returns into
    // the test runner nor runs the destructors of the fixture it shares with the parent.
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        // The call stands to the left of && so that it still runs after an earlier failure. Owners
        // do not collide across processes: process 2 uses 2000 to 2039.
        ok = upsert_claim(root(), ".spaces/ws/s", claim_of(std::to_string(p * 1000 + i))) && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    // Every child has to be finished before the claims are counted.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(owners_in(file_of("ws", "s")).size(), static_cast<std::size_t>(kProcesses * kEach));
}

}  // namespace
}  // namespace tarnix::library::identity_index
