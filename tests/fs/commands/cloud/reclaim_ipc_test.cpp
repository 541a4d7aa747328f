// The reclaim commands through the real ipc-call binary, against the library
// root and the database that start-up resolves from HOME.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "content/manifest.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Runs the reclaim commands as a user's shell would: each call starts a fresh ipc-call process
// whose only link to the previous one is what lies on disk under a temporary HOME. A skill is
// written into the library, its content hash is sent back as the cloud's latest hash, and the JSON
// printed by the process is compared with the expected report. The index files under .tarnix-index
// are then checked directly, since they hold claims and unbind marks outside the data folder.
TEST(ReclaimIpc, StartUpHandsTheLibraryRootToBothCommands) {
  TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  const fs::path home = base / "home";
  const fs::path entity = home / ".agents/skills/.spaces/ws1/alpha";
  write_text(entity / "SKILL.md", "---\nname: alpha\n---\nalpha\n");
  auto manifest = content::build_manifest(entity);
  ASSERT_TRUE(manifest) << manifest.error();

  // env -i drops the inherited environment, so HOME is the only location the process is given; the
  // unusable PATH does no harm because ipc-call is named by its full path. The JSON travels as one
  // quoted shell word, and both output files lie beside HOME, not in it, and are overwritten by
  // each call.
  auto call = [&](const std::string& command, const Json& args) {
    const std::string cmd = "env -i PATH=/nonexistent HOME=" + quote(home.string()) + " " +
                            quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + command +
                            " " + quote(args.dump()) + " >" + quote((base / "out").string()) +
                            " 2>" + quote((base / "err").string());
    const int status = std::system(cmd.c_str());
    // WEXITSTATUS is meaningful only after WIFEXITED holds. EXPECT is used because a fatal ASSERT
    // cannot return from a lambda that yields a value.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(base / "err");
    // With exceptions off, output that is not JSON gives a discarded value here instead of
    // throwing.
    return Json::parse(slurp(base / "out"), nullptr, /*allow_exceptions=*/false);
  };

  const Json skill = {{"cloudSkillId", "c-alpha"},
                      {"slug", "alpha"},
                      {"latestVersionId", "v1"},
                      {"latestHash", manifest->content_hash}};
  Json report = call("reconcile_library_cloud_claims",
                     {{"ownerUserId", "u1"},
                      {"workspaces", Json::array({{{"workspaceId", "ws1"},
                                                   {"workspaceType", "team"},
                                                   {"skills", Json::array({skill})}}})}});
  // Comparing the dumped text also pins the key order, which ordered_json preserves. The hash sent
  // equals the local one, hence "latest"; no latestVersionNo was sent, hence the null.
  EXPECT_EQ(report["claimed"].dump(),
            R"([{"relPath":".spaces/ws1/alpha","slug":"alpha","workspaceId":"ws1",)"
            R"("cloudSkillId":"c-alpha","versionId":"v1","versionNo":null,"matchKind":"latest"}])");
  // The claim path mirrors the relPath below .spaces: .spaces/ws1/alpha becomes
  // claims/ws1/alpha.json.
  EXPECT_TRUE(fs::exists(home / ".agents/skills/.tarnix-index/claims/ws1/alpha.json"));

  Json confirmed =
      call("confirm_library_cloud_claims", {{"ownerUserId", "u1"}, {"decisions", Json::array()}});
  EXPECT_EQ(confirmed["claimed"], Json::array());
  EXPECT_EQ(confirmed["errors"], Json::array());
}

// An unbind holds: neither a later reclaim pass, nor one from a new data
// folder beside the same library, ties the entity again; only the
// account's own link (the claim an upload completes) ends it.
TEST(ReclaimIpc, AnUnboundEntityStaysUnboundUntilTheAccountLinksItAgain) {
  TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  const fs::path home = base / "home";
  const fs::path entity = home / ".agents/skills/.spaces/ws1/alpha";
  write_text(entity / "SKILL.md", "---\nname: alpha\n---\nalpha\n");
  auto manifest = content::build_manifest(entity);
  ASSERT_TRUE(manifest) << manifest.error();
  // The mark sits in the library's index, outside .local/share, so it survives the removal of the
  // data folder below.
  const fs::path mark = home / ".agents/skills/.tarnix-index/unbound/ws1/alpha";

  auto call = [&](const std::string& command, const Json& args) {
    const std::string cmd = "env -i PATH=/nonexistent HOME=" + quote(home.string()) + " " +
                            quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + command +
                            " " + quote(args.dump()) + " >" + quote((base / "out").string()) +
                            " 2>" + quote((base / "err").string());
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(base / "err");
    return Json::parse(slurp(base / "out"), nullptr, /*allow_exceptions=*/false);
  };
  // The hash matches the entity throughout, so this same request claims it at first; a later empty
  // result comes from the unbind, not from changed content.
  const Json reconcile = {
      {"ownerUserId", "u1"},
      {"workspaces",
       Json::array({{{"workspaceId", "ws1"},
                     {"workspaceType", "team"},
                     {"skills", Json::array({{{"cloudSkillId", "c-alpha"},
                                              {"slug", "alpha"},
                                              {"latestVersionId", "v1"},
                                              {"latestHash", manifest->content_hash}}})}}})}};
  // Finds the entity's current id by its relPath; an empty string means it is not listed, which
  // callers must rule out before using it.
  auto library_id = [&]() -> std::string {
    const Json list =
        call("list_library_skills",
             {{"refreshStatus", false}, {"ownerUserId", "u1"}, {"visibleWorkspaceIds", nullptr}});
    for (const auto& view : list) {
      if (view.value("relPath", "") == ".spaces/ws1/alpha") return view.value("id", "");
    }
    return "";
  };

  EXPECT_EQ(call("reconcile_library_cloud_claims", reconcile)["claimed"].size(), 1u);
  const std::string id = library_id();
  ASSERT_FALSE(id.empty());
  call("clear_library_skill_attribution", {{"ownerUserId", "u1"}, {"librarySkillId", id}});
  EXPECT_TRUE(fs::exists(mark));

  const Json again = call("reconcile_library_cloud_claims", reconcile);
  EXPECT_EQ(again["claimed"], Json::array());
  // The unbound entity is not offered as a candidate either.
  EXPECT_EQ(again["needsConfirmation"], Json::array());
  // Another account's pass is not held by u1's choice.
  Json other = reconcile;
  // Changes a copy, so the request for u1 stays as it was.
  other["ownerUserId"] = "u2";
  EXPECT_EQ(call("reconcile_library_cloud_claims", other)["claimed"].size(), 1u);

  // A new data folder: the library and its index stay, the choice too.
  fs::remove_all(home / ".local/share");
  EXPECT_EQ(call("reconcile_library_cloud_claims", reconcile)["claimed"], Json::array());

  // The account links it again: the mark ends, and later passes keep the link.
  const std::string relinked = library_id();
  // The earlier id came from the data folder just removed, so it is looked up afresh.
  ASSERT_FALSE(relinked.empty());
  call("complete_library_skill_claim", {{"ownerUserId", "u1"},
                                        {"librarySkillId", relinked},
                                        {"cloudSkillId", "c-alpha"},
                                        {"cloudVersionId", "v1"},
                                        {"manifestContentHash", manifest->content_hash},
                                        {"workspaceId", "ws1"},
                                        {"workspaceType", "team"}});
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_TRUE(fs::exists(home / ".agents/skills/.tarnix-index/claims/ws1/alpha.json"));
}

}  // namespace
}  // namespace tarnix::testing
