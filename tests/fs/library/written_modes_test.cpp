// The permission bits of what the library writes for the user, on real
// trees under each of three umasks: a copy into a tool's folder, a push into
// a project and a restore of an update's snapshot keep their source's bits
// (a private file stays private, a folder no more open than its source);
// a cloud install and a cloud update (and the copies that follow it) give
// a file 0755 or 0644 by its executable mark, narrowed by the umask. None
// of them is ever writable by group or others, however open the umask.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "commands/project/project_sync.h"
#include "library/cloud/install.h"
#include "library/cloud/update.h"
#include "library/deploy/deploy.h"
#include "support/cloud_install_world.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using Modes = std::map<std::string, unsigned>;

// The process's umask for as long as it lives.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

// Every entry below `dir` and `dir` itself (""), by relative path, with its
// permission bits.
Modes modes_of(const fs::path& dir) {
  Modes out;
  struct stat st {};
  EXPECT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
  out[""] = st.st_mode & 07777;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    out[entry.path().lexically_relative(dir).string()] = st.st_mode & 07777;
  }
  return out;
}

// The source: a plain file, a script, a private note in a private folder,
// in a folder that others may read but not enter for writing.
const Modes kSource = {{"", 0750},
                       {"SKILL.md", 0644},
                       {"run.sh", 0755},
                       {"private", 0700},
                       {"private/notes.md", 0600}};

const std::vector<std::pair<std::string, std::string>> kSourceFiles = {
    {"SKILL.md", "---\nname: Demo\n---\nBody\n"},
    {"run.sh", "#!/bin/sh\necho demo\n"},
    {"private/notes.md", "mine alone\n"}};

// A version as the cloud hands it: bytes and an executable mark per file.
CloudVersion cloud_files(const std::string& body) {
  auto version = cloud_version_listing_all({{"SKILL.md", "---\nname: Demo\n---\n" + body + "\n"},
                                            {"refs/b.md", "bravo\n"},
                                            {"run.sh", "#!/bin/sh\necho cloud\n"}});
  for (auto& file : version.manifest.files) file.executable = file.path == "run.sh";
  return version;
}

// What a cloud write gives under `mask`: the folders as made, 0755 for
// the script and 0644 for the rest, each less the umask.
Modes cloud_modes(mode_t mask) {
  const unsigned dir = 0755 & ~mask;
  return {{"", dir},
          {"SKILL.md", 0644 & ~mask},
          {"refs", dir},
          {"refs/b.md", 0644 & ~mask},
          {"run.sh", 0755 & ~mask}};
}

class WrittenModes : public ::testing::TestWithParam<mode_t> {};

TEST_P(WrittenModes, CopiesKeepTheirSourceBitsAndCloudFilesTheirMarkWhateverTheUmask) {
  const mode_t mask = GetParam();
  UmaskScope scope(mask);
  CloudInstallWorld w;
  const auto entity = w.add_entity("e1", ".spaces/w1/demo", kSourceFiles);
  const fs::path dir = w.library() / ".spaces" / "w1" / "demo";
  for (const auto& [path, mode] : kSource) fs::permissions(dir / path, fs::perms(mode));
  ASSERT_EQ(modes_of(dir), kSource);

  // A copy into a tool's folder.
  auto copied = library::deploy::deploy_copy_from_library(dir, w.home() / "tool-skills", "demo");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(modes_of(*copied), kSource) << "copy";

  // A push into a project whose copy is missing.
  w.add_row("row-project", "e1", w.project_target("demo"), records::DeploymentMode::Copy,
            entity.content_hash, std::nullopt, w.project().string());
  auto pushed = commands::project::push_project_deployment(w.state(), w.library(), "e1",
                                                           w.project().string());
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(modes_of(w.project_target("demo")), kSource) << "push";

  // A cloud update: the new files by their marks; the project's copy, which
  // was as deployed, follows the new content with the same bits.
  w.exec(
      "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
      "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
      "latest_cloud_version, latest_cloud_hash) VALUES ('e1', 'u1', 'c1', 'w1', 'team', 'v1', '" +
      entity.content_hash + "', 'v1', '" + entity.content_hash + "')");
  const auto version = cloud_files("Updated");
  library::cloud::CloudUpdateRequest update;
  update.owner_user_id = "u1";
  update.library_skill_id = "e1";
  update.manifest = version.manifest;
  update.files = version.files;
  update.cloud_version_id = "v2";
  auto updated = library::cloud::update_managed_cloud_skill(w.state(), w.library(), update);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(modes_of(dir), cloud_modes(mask)) << "update";
  EXPECT_EQ(modes_of(w.project_target("demo")), cloud_modes(mask)) << "copy after the update";

  // A restore of the snapshot the update kept: the private note is private again.
  const auto snapshot = w.text("SELECT id FROM local_download_snapshots");
  ASSERT_TRUE(snapshot);
  auto restored =
      library::cloud::restore_update_snapshot(w.state(), w.library(), "u1", "e1", *snapshot);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(modes_of(dir), kSource) << "restore";

  // A fresh cloud install.
  auto request = w.install_request(cloud_files("Installed"));
  request.cloud_skill_id = "c2";
  request.directory_name = "Fresh";
  auto installed = library::cloud::install_cloud_skill_to_library_inner(
      w.conn(), w.library(), request, {w.claude, w.codex}, "v2:device", "");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(modes_of(w.library() / ".spaces" / "w1" / "Fresh"), cloud_modes(mask)) << "install";
}

INSTANTIATE_TEST_SUITE_P(Umasks, WrittenModes, ::testing::Values(0000, 0022, 0077),
                         [](const auto& info) {
                           return info.param == 0      ? "Umask000"
                                  : info.param == 0022 ? "Umask022"
                                                       : "Umask077";
                         });

}  // namespace
}  // namespace tarnix::testing
