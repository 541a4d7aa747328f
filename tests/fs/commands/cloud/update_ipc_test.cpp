// The cloud update through the real ipc-call binary, one process per call,
// so that nothing held in memory by an earlier call can tell the update
// about an edit: only what the library directory holds does.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "content/manifest.h"
#include "support/ipc_failure.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using PlainJson = nlohmann::json;

// The default of -1 is no valid exit status, so a run that never ended normally can't pass for an
// exit with 0 or 1.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class CloudUpdateIpc : public ::testing::Test {
 protected:
  // The path is made canonical because the test compares path text in the error message and in the
  // answer. A temporary directory reached through a link would otherwise compare unequal to its
  // resolved form.
  CloudUpdateIpc() : base(fs::canonical(tmp.path())), home(base / "home") {
    fs::create_directories(home);
  }

  // One ipc-call, its arguments read from a file on standard input.
  Outcome call(const std::string& command, const PlainJson& args) {
    // Arguments go through a file and "-" because a version carries whole file contents as
    // numbers, which would be long and awkward to quote on a command line.
    write_text(base / "args.json", args.dump());
    // An empty environment with HOME inside the temporary directory keeps the call away from the
    // real user's library. The binary is named by a path with a slash, so the unusable PATH
    // doesn't stop env from starting it.
    const std::string cmd = "env -i PATH=/nonexistent HOME=" + quote(home.string()) + " " +
                            quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + command +
                            " - <" + quote((base / "args.json").string()) + " >" +
                            quote((base / "out").string()) + " 2>" + quote((base / "err").string());
    const int status = std::system(cmd.c_str());
    // The status from std::system is in wait form: an exit with 1 arrives as 256 on Linux and
    // WEXITSTATUS turns it back into 1. A process killed by a signal has no exit code and gives
    // -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(base / "out"), slurp(base / "err")};
  }

  // A cloud version's manifest and files as the interface hands them in.
  PlainJson version(const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path dir = base / "download";
    // The directory is shared by successive calls, so it is emptied first. A file left from the
    // previous version would otherwise enter the new manifest without being in the file list.
    fs::remove_all(dir);
    PlainJson listed = PlainJson::array();
    for (const auto& [path, content] : files) {
      write_text(dir / path, content);
      // A byte vector becomes a JSON array of numbers, so "One" is sent as [79,110,101].
      listed.push_back(
          {{"path", path}, {"content", std::vector<std::uint8_t>(content.begin(), content.end())}});
    }
    // The manifest is built from the files just written, so its hashes agree with the bytes listed
    // beside it.
    auto manifest = content::build_manifest(dir);
    EXPECT_TRUE(manifest) << (manifest ? "" : manifest.error().text());
    return {
        {"manifest", PlainJson::parse(manifest ? manifest->to_json_text().value_or("{}") : "{}")},
        {"files", std::move(listed)}};
  }

  // Members are initialized in declaration order: base needs tmp, and home needs base. Keep this
  // order.
  TempDir tmp;
  fs::path base;
  fs::path home;
};

TEST_F(CloudUpdateIpc, AnEditTheRecordHasNotSeenIsRefusedAndForcedKeptWhereTheAnswerSays) {
  PlainJson install =
      version({{"SKILL.md", "---\nname: demo\n---\nOne\n"}, {"notes.md", "first\n"}});
  install.update({{"ownerUserId", "u1"},
                  {"directoryName", "demo"},
                  {"cloudSkillId", "c1"},
                  {"cloudVersionId", "v1"},
                  {"workspaceId", "w1"},
                  {"workspaceType", "team"},
                  {"targetInstanceIds", PlainJson::array()},
                  {"targetProjectRoots", PlainJson::array()},
                  {"confirmOverwrite", false}});
  const Outcome installed = call("install_cloud_skill_to_library", install);
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  const std::string id = PlainJson::parse(installed.out).at("librarySkillId").get<std::string>();

  // Edited in the library directory while nothing runs: no scan records it.
  const fs::path entity = home / ".agents/skills/.spaces/w1/demo";
  // This pins where the install put the files, so that the edit below changes an installed file
  // instead of creating a new one.
  ASSERT_TRUE(fs::is_regular_file(entity / "notes.md"));
  write_text(entity / "notes.md", "my own edit\n");
  // Taken after the edit, this snapshot is the yardstick for the refused update, for the kept copy
  // and for the last update.
  const std::string edited_tree = tree_snapshot(entity);

  PlainJson update =
      version({{"SKILL.md", "---\nname: demo\n---\nTwo\n"}, {"notes.md", "second\n"}});
  update.update({{"ownerUserId", "u1"}, {"librarySkillId", id}, {"cloudVersionId", "v2"}});
  const Outcome refused = call("update_managed_cloud_skill", update);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(ipc_failure_code(refused.err), "localEditsRefused");
  EXPECT_EQ(ipc_failure_message(refused.err),
            "本地库内容已修改，需先处理冲突，未执行更新；强制更新时本地内容保留在 " +
                (home / ".agents/.tarnix-snapshots").string() + "\n");
  EXPECT_EQ(tree_snapshot(entity), edited_tree);

  // The same arguments are sent again with only force added, so the different outcome comes from
  // that flag alone.
  update["force"] = true;
  const Outcome forced = call("update_managed_cloud_skill", update);
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(read_text(entity / "notes.md"), "second\n");
  const PlainJson answer = PlainJson::parse(forced.out);
  ASSERT_TRUE(answer.is_object()) << forced.out;
  const fs::path kept = answer.at("localEditsKeptAt").get<std::string>();
  EXPECT_EQ(kept.parent_path(), home / ".agents/.tarnix-snapshots");
  // The whole tree is compared, so the kept copy must hold the unedited SKILL.md as well as the
  // edited notes.md.
  EXPECT_EQ(tree_snapshot(kept), edited_tree);

  // A later update over unedited content replaces nothing of the user's.
  update["force"] = false;
  // Only the version id changes; the files are still those of v2, which the forced update has just
  // written. Nothing local differs, so the answer is null instead of an object with
  // localEditsKeptAt.
  update["cloudVersionId"] = "v3";
  const Outcome plain = call("update_managed_cloud_skill", update);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "null\n");
  EXPECT_EQ(tree_snapshot(kept), edited_tree);
}

}  // namespace
}  // namespace tarnix::testing
