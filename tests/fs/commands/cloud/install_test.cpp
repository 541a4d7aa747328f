// Installing a cloud version into the library on real trees and a real
// database: what lands where, the entity chosen (new, bound, colliding),
// the refusals that write nothing, and a failure injected at every
// file-system change.
#include "commands/cloud/install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/local_management.h"
#include "library/cloud/staged_files.h"
#include "library/cloud/update.h"
#include "library/cloud/versions.h"
#include "library/identity_index.h"
#include "library/store.h"
#include "support/cloud_install_world.h"
#include "support/failing_fs.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace cloud = commands::cloud;
using records::DeploymentMode;

constexpr const char* kDevice = "v2:device";

// A rename within one file system keeps the inode and a new file has another, so equal numbers
// prove a move. If stat fails, the test is marked failed and the zeroed struct gives 0.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The last file is not text, and its length is given because a plain literal would end at the NUL:
// 10 bytes for the first line, then \0 and \xff, make 12. The order matters as well: tests change
// index 1 as refs/a.md and the front as SKILL.md.
const std::vector<std::pair<std::string, std::string>> kThreeFiles = {
    {"SKILL.md", "---\nname: Demo\ndescription: From the cloud\nversion: 1.0.0\n---\nBody\n"},
    {"refs/a.md", "alpha\n"},
    {"scripts/run.sh", std::string("#!/bin/sh\n\0\xff", 12)}};

// Tests use two entrances. The install helper calls the inner function, which works on a
// connection and accepts a failing file system; tests that look at the journal call
// install_cloud_skill with the world's state.
class CloudInstallTest : public ::testing::Test {
 protected:
  // Both tools are offered as instances, but only those the request names are deployed to, so a
  // request without targets gives no deployments.
  Result<cloud::LibraryInstallResult> install(const cloud::CloudInstallRequest& request,
                                              fs_seam::FileSystem& fs = fs_seam::real_fs()) {
    return library::cloud::install_cloud_skill_to_library_inner(
        w.conn(), w.library(), request, {w.claude, w.codex}, kDevice, "", fs);
  }

  CloudInstallWorld w;
};

TEST_F(CloudInstallTest, AFreshInstallWritesTheBytesRecordsAndDeploysToEveryTarget) {
  const auto version = cloud_version(kThreeFiles);
  auto request = w.install_request(version);
  // Two tools and one project make the three deployments expected below.
  request.target_instance_ids = {w.claude.instance_id, w.codex.instance_id};
  request.target_project_roots = {w.project().string()};
  request.listing = library::cloud::CloudSkillListing{};
  request.listing->name = "Listed";

  auto result = install(request);
  ASSERT_TRUE(result) << result.error();

  // The place is made of the workspace id and the directory name, not of the name Demo in the
  // front matter, which becomes the title instead.
  const fs::path entity = w.library() / ".spaces" / "w1" / "Demo-Skill";
  for (const auto& [path, content] : kThreeFiles) EXPECT_EQ(read_text(entity / path), content);
  // The count shows that nothing besides the three files was left in the entity, such as a
  // temporary file.
  EXPECT_EQ(content::build_manifest(entity)->files.size(), 3u);
  // In SQL a NULL in any part makes the whole concatenation NULL, so this also proves that each
  // column is filled. The title comes from SKILL.md and the display name from the listing.
  EXPECT_EQ(w.text("SELECT slug || '|' || rel_path || '|' || title || '|' || description || '|' "
                   "|| content_hash || '|' || display_name FROM library_skills WHERE id = '" +
                   result->library_skill_id + "'"),
            "Demo-Skill|.spaces/w1/Demo-Skill|Demo|From the cloud|" +
                version.manifest.content_hash + "|Listed");
  // Base and latest hash both name the installed version, so a fresh install has no update
  // waiting.
  EXPECT_EQ(w.text("SELECT owner_user_id || '|' || cloud_skill_id || '|' || workspace_type || '|' "
                   "|| base_version || '|' || latest_cloud_hash FROM library_skill_attributions"),
            "u1|c1|team|v1|" + version.manifest.content_hash);

  ASSERT_EQ(result->deployments.size(), 3u);
  for (const auto& deployed : result->deployments) {
    EXPECT_TRUE(deployed.success) << deployed.error.value_or(Error());
    EXPECT_EQ(read_text(fs::path(deployed.target_path) / "refs/a.md"), "alpha\n");
  }
  EXPECT_EQ(w.count("SELECT count(*) FROM skill_deployments"), 3);
  // The claim beside the library follows the attribution at once.
  const auto claim =
      library::identity_index::read_claim(w.library(), ".spaces/w1/Demo-Skill", "u1");
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->cloud_skill_id + "|" + claim->workspace_id + "|" + claim->base_version + "|" +
                claim->base_hash,
            "c1|w1|v1|" + version.manifest.content_hash);
  // A hidden entry other than these three fails the test, which would reveal a work directory left
  // behind.
  for (const auto& rel : w.hidden()) {
    EXPECT_TRUE(rel == ".tarnix-snapshots" || rel == ".tarnix-staging" ||
                rel == "library/.tarnix-index")
        << rel;
  }
}

// Files the backend downloaded to disk are moved into the library, not
// written again; their download staging goes once the install is done with
// it. The entity written so is the account's own: an edit that keeps each
// file's size and modification time is still a local edit the next install
// leaves alone.
TEST_F(CloudInstallTest, FilesTheDownloadLeftOnDiskAreMovedInAndAnEditLaterIsKept) {
  const auto version = cloud_version(kThreeFiles);
  auto request = w.install_request(version);
  // The staging directory lives as long as someone holds its handle. Each file of the request
  // takes a share below, and the local one is then dropped.
  auto staging = library::cloud::create_download_staging(w.library());
  ASSERT_TRUE(staging) << staging.error();
  const fs::path download_dir = (*staging)->dir();
  std::vector<ino_t> inodes;
  for (std::size_t i = 0; i < request.files.size(); ++i) {
    auto& file = request.files[i];
    const fs::path on_disk = download_dir / std::to_string(i);
    write_text(on_disk, file.content);
    inodes.push_back(inode_of(on_disk));
    file.staged_file = on_disk.string();
    // With the content cleared, the bytes exist only on disk, so size and hash travel beside the
    // path. The hash is taken from the manifest by index, which needs both lists in the same
    // order.
    file.staged_size = file.content.size();
    file.checked_hash = version.manifest.files[i].blob_hash;
    file.content.clear();
    file.keep = *staging;
  }
  staging->reset();

  auto result = install(request);
  ASSERT_TRUE(result) << result.error();
  const fs::path entity = w.library() / ".spaces" / "w1" / "Demo-Skill";
  for (std::size_t i = 0; i < kThreeFiles.size(); ++i) {
    EXPECT_EQ(read_text(entity / request.files[i].path), kThreeFiles[i].second);
    // The same inode as before the install means the downloaded file itself now sits in the
    // library.
    EXPECT_EQ(inode_of(entity / request.files[i].path), inodes[i]) << request.files[i].path;
  }
  // The files have moved out, but the request still holds its shares, so the directory remains
  // until the list is cleared.
  EXPECT_TRUE(fs::exists(download_dir));
  request.files.clear();
  EXPECT_FALSE(fs::exists(download_dir));

  const fs::path edited = entity / "refs/a.md";
  struct stat before {};
  ASSERT_EQ(::stat(edited.c_str(), &before), 0);
  // Both texts are 6 bytes long, and utimensat puts the old times back. A check by size and
  // modification time alone would take the file for unchanged and overwrite the edit.
  write_text(edited, "ALPHA\n");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, edited.c_str(), times, 0), 0);
  auto again = install(w.install_request(version));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_text(edited), "ALPHA\n");
}

// The manifest lists ignored names as the service would, so its hash differs from that of the tree
// written. The test follows that difference through install, observation and update.
TEST_F(CloudInstallTest, AVersionsIgnoredNamesAreNeitherWrittenNorCompared) {
  const std::vector<std::string> ignored = {
      ".DS_Store",     ".git/config",           "node_modules/x/a.js",
      "build/out.txt", ".claude/settings.json", "refs/._a.md"};
  auto files = kThreeFiles;
  // The name build is ignored as a directory, as in build/out.txt, but a plain file called build
  // belongs to the content.
  files.emplace_back("refs/build", "a file named like a directory\n");
  for (const auto& path : ignored) files.emplace_back(path, "ignored " + path + "\n");
  const auto v1 = cloud_version_listing_all(files);
  auto installed =
      library::cloud::install_cloud_skill(w.state(), w.library(), kDevice, w.install_request(v1));
  ASSERT_TRUE(installed) << installed.error();
  const std::string id = installed->library_skill_id;

  const fs::path entity = w.library() / ".spaces" / "w1" / "Demo-Skill";
  for (const auto& path : ignored) EXPECT_FALSE(fs::exists(entity / path)) << path;
  EXPECT_EQ(read_text(entity / "refs/build"), "a file named like a directory\n");
  auto built = content::build_manifest(entity);
  ASSERT_TRUE(built) << built.error();
  // Ten files are listed: three, refs/build and six ignored ones. Four reach the disk, so the hash
  // built from the tree cannot be the manifest's.
  EXPECT_EQ(built->files.size(), 4u);
  EXPECT_NE(built->content_hash, v1.manifest.content_hash);
  // All three recorded hashes are those of the tree as written. With the service's hash as the
  // base, an untouched entity would look edited locally.
  EXPECT_EQ(w.text("SELECT content_hash || '|' || base_hash || '|' || latest_cloud_hash FROM "
                   "library_skills JOIN library_skill_attributions ON library_skill_id = id"),
            built->content_hash + "|" + built->content_hash + "|" + built->content_hash);

  // Loads record and attribution afresh at each call, so it shows the state after the latest
  // observation or update.
  const auto action = [&] {
    auto record = db::local_management::load_library_skill(w.conn(), id);
    auto attribution = db::local_management::load_library_skill_attribution(w.conn(), id, "u1");
    EXPECT_TRUE(record && *record && attribution && *attribution);
    return library::store::derive_action_state(**record, *attribution);
  };
  using Action = records::LibraryActionState;
  // The service names the installed version with its own hash: still the
  // base, nothing to submit and nothing to update.
  ASSERT_TRUE(library::cloud::observe_library_cloud_versions(
      w.state(), {{"c1", "v1", v1.manifest.content_hash}}));
  // The hashes alone would suggest an update, as the service's covers ten files and the recorded
  // one four. The version name v1, equal to the base, settles it.
  EXPECT_EQ(action(), Action(Action::Idle));

  // A newer version holding ignored names is offered and taken as an
  // update, and again reads back clean.
  files.front().second += "More\n";
  files.emplace_back(".git/HEAD", "ref: refs/heads/main\n");
  const auto v2 = cloud_version_listing_all(files);
  ASSERT_TRUE(library::cloud::observe_library_cloud_versions(
      w.state(), {{"c1", "v2", v2.manifest.content_hash}}));
  EXPECT_EQ(action(), Action(Action::CanUpdate));
  library::cloud::CloudUpdateRequest update{"u1", id, v2.manifest, v2.files, "v2", false};
  auto updated = library::cloud::update_managed_cloud_skill(w.state(), w.library(), update);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_FALSE(fs::exists(entity / ".git"));
  // The manifest is built again because SKILL.md changed. Record and base must both follow the new
  // tree, or the state below would not return to Idle.
  built = content::build_manifest(entity);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(w.text("SELECT content_hash || '|' || base_hash FROM library_skills JOIN "
                   "library_skill_attributions ON library_skill_id = id"),
            built->content_hash + "|" + built->content_hash);
  EXPECT_EQ(action(), Action(Action::Idle));
}

TEST_F(CloudInstallTest, TheCommandJournalsTheInstallAndTiesItsRowToTheEntity) {
  const auto version = cloud_version(kThreeFiles);
  auto result = library::cloud::install_cloud_skill(w.state(), w.library(), kDevice,
                                                    w.install_request(version));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->deployments.empty());
  // The source_path column holds the cloud skill id here, not a path on disk. Phase and status are
  // both final, and the row names the entity the install created.
  EXPECT_EQ(
      w.text("SELECT phase || '|' || status || '|' || library_skill_id || '|' || "
             "source_path || '|' || source_hash FROM library_operations WHERE "
             "operation_type = 'cloud_install'"),
      "completed|completed|" + result->library_skill_id + "|c1|" + version.manifest.content_hash);
}

TEST_F(CloudInstallTest, ASecondAccountReusesTheEntityAndAddsOnlyItsAttribution) {
  const auto version = cloud_version(kThreeFiles);
  auto first = install(w.install_request(version, "u1"));
  ASSERT_TRUE(first) << first.error();
  // Snapshots taken after the first install serve both the refusal and the confirmed install that
  // follow.
  const std::string tree = w.tree();
  const std::string tables = w.all_tables();

  // Unconfirmed, the same content in the same space is a collision that
  // writes nothing.
  auto refused = install(w.install_request(version, "u2"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::LibraryCopyCollision);
  // The error carries the id of the entity in the way, so a caller can tell which one a
  // confirmation would reuse.
  EXPECT_EQ(refused.error().detail("id"), first->library_skill_id);
  EXPECT_EQ(w.tree(), tree);
  EXPECT_EQ(w.all_tables(), tables);

  auto request = w.install_request(version, "u2");
  // Confirmation turns the collision into reuse. As the content is the same, the tree stays as it
  // was and only the attribution of u2 is new.
  request.confirm_overwrite = true;
  auto second = install(request);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->library_skill_id, first->library_skill_id);
  EXPECT_EQ(w.tree(), tree);
  EXPECT_EQ(w.count("SELECT count(*) FROM library_skills"), 1);
  // The inner query sorts first because group_concat by itself promises no order.
  EXPECT_EQ(w.text("SELECT group_concat(owner_user_id) FROM (SELECT owner_user_id FROM "
                   "library_skill_attributions ORDER BY owner_user_id)"),
            "u1,u2");

  // The account's own entity is found again, even from another workspace,
  // and keeps its place.
  auto rebound_request = w.install_request(version, "u1");
  // The entity is found by the account's tie to the cloud skill before any place is worked out, so
  // neither the new workspace nor the new directory name moves it.
  rebound_request.workspace_id = "w2";
  rebound_request.directory_name = "other";
  auto rebound = install(rebound_request);
  ASSERT_TRUE(rebound) << rebound.error();
  EXPECT_EQ(rebound->library_skill_id, first->library_skill_id);
  EXPECT_EQ(w.text("SELECT rel_path FROM library_skills"), ".spaces/w1/Demo-Skill");
}

TEST_F(CloudInstallTest, ASlugCollisionWithoutConfirmationWritesNothing) {
  // This entity belongs to no account and has other content; it collides by its place alone.
  const auto other = w.add_entity("other", ".spaces/w1/Demo-Skill", skill_files("other"));
  const std::string tree = w.tree();
  const std::string tables = w.all_tables();
  auto request = w.install_request(cloud_version(kThreeFiles));
  request.target_instance_ids = {w.codex.instance_id};
  auto refused = library::cloud::install_cloud_skill(w.state(), w.library(), kDevice, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::LibraryCopyCollision);
  EXPECT_EQ(refused.error().detail("id"), "other");
  EXPECT_EQ(w.tree(), tree);
  // The refused install is still journaled as failed, as the next check shows, so all_tables()
  // does not cover library_operations.
  EXPECT_EQ(w.all_tables(), tables);
  EXPECT_EQ(w.text("SELECT status || '|' || last_error FROM library_operations"),
            "failed|该空间的技能库中已有同名或内容相同的技能副本：other");
}

TEST_F(CloudInstallTest, FilesThatDoNotMatchTheManifestAreRefusedBeforeAnythingIsWritten) {
  const std::string tree = w.tree();
  const std::string tables = w.all_tables();
  auto version = cloud_version(kThreeFiles);
  // The text "alpha\n" becomes "alphaX", still 6 bytes, so a size check would pass and only the
  // hash tells them apart.
  version.files[1].content.back() = 'X';
  auto refused = library::cloud::install_cloud_skill(w.state(), w.library(), kDevice,
                                                     w.install_request(version));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "文件校验和失败: refs/a.md");
  EXPECT_EQ(w.tree(), tree);
  EXPECT_EQ(w.all_tables(), tables);
  // Files are checked before the journal row is opened. A collision is found later and does leave
  // a failed row.
  EXPECT_EQ(w.count("SELECT count(*) FROM library_operations"), 0);

  // A project root that is not absolute would resolve against the process's
  // working directory: refused before anything is written.
  auto request = w.install_request(cloud_version(kThreeFiles));
  request.target_project_roots = {"relative/project"};
  auto relative = library::cloud::install_cloud_skill(w.state(), w.library(), kDevice, request);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().code(), ErrorCode::ProjectRootNotAbsolute);
  EXPECT_EQ(w.tree(), tree);
  EXPECT_EQ(w.all_tables(), tables);

  // The files agree with their manifest here; what is refused is the lower-case name, since
  // SKILL.md must match exactly, even on a file system that ignores case.
  auto lower = cloud_version({{"skill.md", "x\n"}});
  auto missing = install(w.install_request(lower));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "技能缺少 SKILL.md");
}

// The workspace id is recorded on the attribution whichever entity the
// install goes to: one that could not name a space directory is refused
// also when the account's entity exists already, and nothing changes.
TEST_F(CloudInstallTest, AnInvalidWorkspaceIdIsRefusedAlsoForTheAccountsOwnEntity) {
  const auto version = cloud_version(kThreeFiles);
  // Creates the account's own entity. Later installs would find it without using the workspace id
  // for a path, so the id has to be checked on that route too.
  auto first = install(w.install_request(version));
  ASSERT_TRUE(first) << first.error();
  const std::string tree = w.tree();
  const std::string tables = w.all_tables();
  // The ids climb out of the space, are empty, start with a dot, hold a NUL or hold a slash. The
  // NUL case needs its length of 3, or the string would end up as a plain "a".
  for (const std::string& workspace :
       {std::string("../../evil"), std::string(), std::string(".hidden"), std::string("a\0b", 3),
        std::string("w1/x"), std::string("..")}) {
    SCOPED_TRACE(workspace);
    auto request = w.install_request(version);
    request.workspace_id = workspace;
    auto refused = install(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ErrorCode::InvalidWorkspaceId);
    EXPECT_EQ(w.tree(), tree);
    EXPECT_EQ(w.all_tables(), tables);
  }
}

TEST_F(CloudInstallTest, ConfirmedOverwriteLeavesACopyTheUserEditedAlone) {
  // The entity has no attribution, so the install meets it as a collision and takes it over only
  // because it is confirmed.
  const auto old = w.add_entity("old", ".spaces/w1/Demo-Skill", skill_files("Demo-Skill"));
  w.exec("UPDATE library_skills SET display_name = 'Mine' WHERE id = 'old'");
  const fs::path copy = fs::path(w.codex.skill_dirs.front()) / "Demo-Skill";
  // The copy in the tool's directory gets other content than the hash recorded for it at
  // 'row-copy', and that difference is how an edit by the user is recognised.
  for (const auto& [path, content] : skill_files("Demo-Skill", "edited by the user")) {
    write_text(copy / path, content);
  }
  w.add_row("row-copy", "old", copy, DeploymentMode::Copy, old.content_hash, w.codex.instance_id);
  const std::string edited = tree_snapshot(copy);

  const auto version = cloud_version(kThreeFiles);
  auto request = w.install_request(version);
  request.confirm_overwrite = true;
  request.target_instance_ids = {w.codex.instance_id};
  request.listing = library::cloud::CloudSkillListing{};
  request.listing->name = "Cloud name";
  auto result = install(request);
  // The install as a whole succeeds although its one deployment fails: errors of a target are
  // reported in that target's entry and do not undo the library's new content.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->library_skill_id, "old");
  EXPECT_EQ(read_text(w.library() / ".spaces/w1/Demo-Skill/refs/a.md"), "alpha\n");
  // The listing's name replaces 'Mine', because this entity is rewritten. An entity kept for its
  // local edits keeps its record too, as the next test shows.
  EXPECT_EQ(w.text("SELECT display_name || '|' || content_hash FROM library_skills"),
            "Cloud name|" + version.manifest.content_hash);
  ASSERT_EQ(result->deployments.size(), 1u);
  EXPECT_FALSE(result->deployments[0].success);
  ASSERT_TRUE(result->deployments[0].error);
  EXPECT_EQ(result->deployments[0].error->code(), ErrorCode::CopyModified);
  EXPECT_EQ(tree_snapshot(copy), edited);
  // The refused copy stays on record, marked as differing, and is not dropped from the table.
  EXPECT_EQ(w.text("SELECT health_status FROM skill_deployments"), "diverged");
}

// Installing the account's cloud skill into one more tool while its entity
// holds changes not yet submitted deploys the entity as it stands: its
// files, record and attribution are untouched, and the new copy carries the
// edits. An entity whose content is its baseline, or already the version
// installed, is written as before.
TEST_F(CloudInstallTest, TheAccountsEntityWithLocalEditsIsDeployedWithoutBeingRewritten) {
  const auto version = cloud_version(kThreeFiles);
  // What the entity's directory holds when the install starts.
  enum class Held { Baseline, Edited, TheVersion };
  struct Case {
    const char* name;
    Held held;
    bool record_saw_it;  // the record's hash follows the content, as after a scan
    bool keeps;          // the entity is left as it is
  };
  // Only edited content is kept. The second case leaves the record's hash at the baseline, so the
  // edit can be found only by reading the files. In the last case the record already matches the
  // baseline, with no update needed.
  for (const Case& c : {Case{"an edit the record has seen", Held::Edited, true, true},
                        Case{"an edit no scan has seen yet", Held::Edited, false, true},
                        Case{"the version's content", Held::TheVersion, true, false},
                        Case{"its baseline", Held::Baseline, false, false}}) {
    SCOPED_TRACE(c.name);
    CloudInstallWorld world;
    const auto entity =
        world.add_entity("mine", ".spaces/w1/Demo-Skill", skill_files("Demo-Skill"));
    const fs::path dir = world.library() / ".spaces/w1/Demo-Skill";
    // The base is v0 with the entity's original hash, while v1 is already known as the latest. An
    // update is therefore waiting in each case, and local edits must still win over it.
    world.exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
        "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
        "latest_cloud_version, latest_cloud_hash) VALUES ('mine', 'u1', 'c1', 'w1', 'team', "
        "'v0', '" +
        entity.content_hash + "', 'v1', '" + version.manifest.content_hash + "')");
    if (c.held == Held::TheVersion) {
      // The directory is emptied first, since a leftover file of the old skill would give another
      // hash than the version's.
      fs::remove_all(dir);
      for (const auto& [path, content] : kThreeFiles) write_text(dir / path, content);
    } else if (c.held == Held::Edited) {
      write_text(dir / "refs/a.md", "mine\n");
    }
    if (c.record_saw_it) {
      world.exec("UPDATE library_skills SET content_hash = '" +
                 content::build_manifest(dir)->content_hash + "' WHERE id = 'mine'");
    }
    // The snapshot and both rows are taken after the setup, so they hold the edit and, where the
    // case asks for it, the record's new hash.
    const std::string held = tree_snapshot(dir);
    const std::string records =
        query_rows(world.conn(), "SELECT * FROM library_skills").front() +
        query_rows(world.conn(), "SELECT * FROM library_skill_attributions").front();

    auto request = world.install_request(version);
    request.target_instance_ids = {world.codex.instance_id};
    request.listing = library::cloud::CloudSkillListing{};
    // A name that differs from the stored one makes a rewritten record visible: if the listing
    // were applied to a kept entity, the comparison of rows would fail.
    request.listing->name = "Cloud name";
    auto result = library::cloud::install_cloud_skill_to_library_inner(
        world.conn(), world.library(), request, {world.claude, world.codex}, kDevice, "");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->library_skill_id, "mine");
    ASSERT_EQ(result->deployments.size(), 1u);
    EXPECT_TRUE(result->deployments[0].success) << result->deployments[0].error.value_or(Error());
    const fs::path target(result->deployments[0].target_path);
    // For a kept entity the deployed copy must carry "mine", the local text, which shows that the
    // source was the entity and not the files of the request.
    if (c.keeps) {
      EXPECT_EQ(tree_snapshot(dir), held);
      EXPECT_EQ(read_text(target / "refs/a.md"), "mine\n");
      EXPECT_EQ(query_rows(world.conn(), "SELECT * FROM library_skills").front() +
                    query_rows(world.conn(), "SELECT * FROM library_skill_attributions").front(),
                records);
    } else {
      EXPECT_EQ(read_text(dir / "refs/a.md"), "alpha\n");
      EXPECT_EQ(read_text(target / "refs/a.md"), "alpha\n");
      // In the version's case the files look the same before and after, so the move of the base
      // from v0 to v1 is what shows that the install was recorded.
      EXPECT_EQ(world.text("SELECT base_version || '|' || base_hash FROM "
                           "library_skill_attributions"),
                "v1|" + version.manifest.content_hash);
    }
  }
}

// Each round fails one file-system change, the first, then the second and so on, until a round
// runs through with no failure left to inject. Each change of the install is thus hit once for a
// new entity and once for an existing one.
TEST_F(CloudInstallTest, AFailureAtEveryChangeLeavesTreesAndTablesAsTheyWere) {
  struct Scenario {
    const char* name;
    bool bound;  // the account's entity exists already
  };
  for (const Scenario scenario :
       {Scenario{"fresh entity", false}, Scenario{"bound entity", true}}) {
    SCOPED_TRACE(scenario.name);
    std::size_t injected = 0;
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE("failure at change " + std::to_string(n));
      // A new world for each round keeps the remains of one failure from altering the next.
      CloudInstallWorld world;
      if (scenario.bound) {
        const auto mine =
            world.add_entity("mine", ".spaces/w1/Demo-Skill", skill_files("Demo-Skill"));
        // At its baseline, so that the install rewrites it.
        world.exec(
            "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
            "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
            "latest_cloud_version, latest_cloud_hash) VALUES ('mine', 'u1', 'c1', 'w1', 'team', "
            "'v0', '" +
            mine.content_hash + "', 'v0', '" + mine.content_hash + "')");
      }
      const std::string tree = world.tree();
      const std::string tables = world.all_tables();
      auto request = world.install_request(cloud_version(kThreeFiles));
      request.target_instance_ids = {world.codex.instance_id};
      fs_seam::FailingFs failing(fs_seam::real_fs());
      failing.fail_at(n);
      auto result = library::cloud::install_cloud_skill_to_library_inner(
          world.conn(), world.library(), request, {world.claude, world.codex}, kDevice, "",
          failing);
      // With n beyond the last change nothing was injected, so the install must succeed, and the
      // loop ends here.
      if (!failing.injected()) {
        ASSERT_TRUE(result) << result.error();
        break;
      }
      ++injected;
      // An error means the library part did not complete, and then trees and tables must equal the
      // snapshots. Success despite the failure is allowed only with the new content in place.
      if (!result) {
        EXPECT_EQ(world.tree(), tree) << result.error();
        EXPECT_EQ(world.all_tables(), tables) << result.error();
      } else {
        // The failure hit the deployment, after the entity stood.
        EXPECT_EQ(read_text(world.library() / ".spaces/w1/Demo-Skill/refs/a.md"), "alpha\n");
      }
    }
    // Guards against an empty proof: if the install ignored the file system passed in, the first
    // round would break out at once and the scenario would pass untested.
    EXPECT_GT(injected, 0u);
  }
}

}  // namespace
}  // namespace tarnix::testing
