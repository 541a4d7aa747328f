// A staged GitHub import taken into the library with the commands the
// interface already has: fetch the source, scan its package as a project
// source, ingest the chosen skill with its project root (the staged copy
// becomes a project deployment), remove that deployment and discard the
// staging. The library keeps the skill; nothing of the staging remains.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "app/headless_app.h"
#include "app/startup.h"
#include "ipc/dispatcher.h"
#include "library/import/net_config.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace tarnix::commands::skill_import {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ::tarnix::library::import::import_net_config;
using ::tarnix::library::import::ImportNetConfig;
using ::tarnix::library::import::set_import_net_config;

// Takes a skill from a GitHub-style archive into the library by a chain of commands on a headless
// core with a temporary home. A local HTTPS server stands in for the archive host: SetUp points
// the import's network configuration at its origin and certificate file, and TearDown puts the
// former configuration back. The test passes results from one command to the next: the fetch gives
// the staging id and paths, the scan gives the paths to save, and the ingest gives the library id
// whose deployment is removed before the staging is discarded.
class StagedIngest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    // Any of these, if inherited, would override the locations derived from HOME and lead the core
    // out of the temporary home.
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
      ::unsetenv(var);
    core_ = app::make_core(app_);
    ASSERT_TRUE(app::windowless_setup(*core_).has_value());
    // GitHub archives wrap the repository in one top directory named after repository and branch,
    // so the skill sits at skills/alpha below Pack-main.
    const auto archive = testing::make_zip({
        testing::zip_file("Pack-main/skills/alpha/SKILL.md",
                          "---\nname: alpha\ndescription: a\n---\n# alpha\n"),
        testing::zip_file("Pack-main/skills/alpha/notes.md", "notes"),
    });
    body_.assign(archive.begin(), archive.end());
    // The handler ignores the request and answers each one with the same zip, so the tests do not
    // check which URL is asked for.
    server_ = std::make_unique<testing::HttpsServer>([this](const testing::HttpRequest&) {
      return testing::HttpResponse{200, {}, body_};
    });
    // Read before the replacement below, since this is what TearDown restores for later tests in
    // the process.
    saved_ = import_net_config();
    ImportNetConfig config;
    config.github_archive_base = server_->origin();
    config.ca_file = server_->ca_file().string();
    set_import_net_config(config);
  }
  void TearDown() override { set_import_net_config(saved_); }

  Result<Json> call(const std::string& name, Json args) {
    std::promise<Result<Json>> answer;
    auto future = answer.get_future();
    core_->dispatcher->dispatch(name, std::move(args), "main",
                                [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return Err("timed out: " + name);
    // An error is returned as it came; only a successful reply goes through json::answer_value.
    auto answered = future.get();
    if (!answered) return answered;
    return json::answer_value(std::move(*answered));
  }

  testing::TempDir home_;
  app::HeadlessApp app_;
  std::unique_ptr<app::Core> core_;
  std::unique_ptr<testing::HttpsServer> server_;
  std::string body_;
  ImportNetConfig saved_;
};

TEST_F(StagedIngest, AStagedSkillReachesTheLibraryThroughTheProjectIngest) {
  auto catalog = call("fetch_import_source",
                      {{"source", {{"kind", "github"}, {"owner", "acme"}, {"repo", "Pack"}}}});
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ((*catalog)["skills"].size(), 1u);
  const std::string staging_id = (*catalog)["stagingId"];
  const std::string skill = (*catalog)["skills"][0]["absPath"];
  const std::string dir_path = (*catalog)["skills"][0]["dirPath"];
  // Cuts the skill's dirPath and the slash before it off its absolute path. With a dirPath of
  // skills/alpha, 12 characters, the last 13 are dropped and the package's root remains.
  const std::string package = skill.substr(0, skill.size() - dir_path.size() - 1);

  auto scan =
      call("scan_agents", {{"sources", Json::array({{{"kind", "project"}, {"path", package}}})}});
  ASSERT_TRUE(scan) << scan.error();
  Json paths = Json::array();
  for (const auto& entry : (*scan)["skills"]) paths.push_back(entry["path"]);
  ASSERT_TRUE(
      call("save_skill_scan_state", {{"firstSeen", Json::object()}, {"lastScanPaths", paths}}));

  // The key in projectRoots is the same string as the entry in paths; it ties the skill to the
  // root it was scanned under.
  auto ingested = call("ingest_skill_into_library", {{"paths", Json::array({skill})},
                                                     {"projectRoots", {{skill, package}}},
                                                     {"workspaceId", "w1"}});
  ASSERT_TRUE(ingested) << ingested.error();
  const std::string library_path = (*ingested)["libraryPath"];
  const std::string id = (*ingested)["librarySkillId"];
  // The staged copy became a project deployment of the new entity: let it
  // go, then discard the staging.
  auto listed = call("list_library_skills", {{"refreshStatus", false}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)[0]["deployments"].size(), 1u);
  ASSERT_TRUE(call("remove_deployment", {{"librarySkillId", id},
                                         {"deploymentId", (*listed)[0]["deployments"][0]["id"]}}));
  ASSERT_TRUE(call("discard_import_staging", {{"stagingId", staging_id}}));

  // Listed again with a status refresh once the staging is gone, to show that no deployment comes
  // back for the staged copy.
  auto views = call("list_library_skills", {{"refreshStatus", true}});
  ASSERT_TRUE(views) << views.error();
  ASSERT_EQ(views->size(), 1u);
  EXPECT_EQ((*views)[0]["slug"], "alpha");
  EXPECT_TRUE((*views)[0]["deployments"].empty());
  // This file is beside SKILL.md in the archive, so its presence shows that the directory was
  // taken and not just the skill file.
  EXPECT_TRUE(fs::exists(fs::path(library_path) / "notes.md"));
  EXPECT_FALSE(fs::exists(fs::path(home_.path()) / ".agents" / ".tarnix-staging" /
                          ("import-" + staging_id)));
}

}  // namespace
}  // namespace tarnix::commands::skill_import
