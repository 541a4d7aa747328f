// A picked folder's catalog offers exactly the skills the library ingest
// takes: a skill whose SKILL.md is a link leaving its own directory (out of
// the folder, or elsewhere in it) is not offered, since the ingest refuses
// it as missing its SKILL.md.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "app/headless_app.h"
#include "app/startup.h"
#include "ipc/dispatcher.h"
#include "support/failure.h"
#include "support/temp_dir.h"

namespace tarnix::commands::skill_import {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Runs a whole headless core on a temporary home and compares what fetch_import_source lists for a
// picked folder with what other commands say of the same directories. SetUp points HOME at that
// home and makes the core; call sends one command through its dispatcher and waits for the reply.
// One test holds the offered names against the outcome of ingest_skill_into_library, the other
// holds each entry's contentHash against inspect_skill_manifest. The skill directories have to be
// written before the fetch.
class FolderCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    // These variables take precedence over HOME where they are set, so an inherited value would
    // lead the core out of the temporary home.
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
      ::unsetenv(var);
    core_ = app::make_core(app_);
    ASSERT_TRUE(app::windowless_setup(*core_).has_value());
  }

  // The reply is handed over through a promise, so it may come on another thread; after 60 seconds
  // without one the caller gets an error instead of a hang.
  Result<Json> call(const std::string& name, Json args) {
    std::promise<Result<Json>> answer;
    auto future = answer.get_future();
    core_->dispatcher->dispatch(name, std::move(args), "main",
                                [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return Err("timed out: " + name);
    return future.get();
  }

  static void write(const fs::path& path, const std::string& name) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "---\nname: " << name << "\n---\nbody\n";
  }

  // Members are destroyed in reverse order, so the core goes before the app it was made from and
  // before its home.
  testing::TempDir home_;
  app::HeadlessApp app_;
  std::unique_ptr<app::Core> core_;
};

TEST_F(FolderCatalog, OffersOnlySkillsWhoseSkillFileTheIngestTakes) {
  const fs::path base = fs::canonical(home_.path());
  const fs::path picked = base / "picked";
  write(picked / "inside" / "SKILL.md", "inside");
  write(picked / "own" / "docs" / "main.md", "own");
  // The link resolves to own/docs/main.md, still inside the skill's own directory, so this skill
  // is offered.
  fs::create_symlink("docs/main.md", picked / "own" / "SKILL.md");
  write(base / "outside" / "SKILL.md", "stolen");
  fs::create_directories(picked / "outlink");
  // An absolute link to a file outside the picked folder.
  fs::create_symlink(base / "outside" / "SKILL.md", picked / "outlink" / "SKILL.md");
  write(picked / "shared.md", "borrowed");
  fs::create_directories(picked / "sibling");
  // Resolves to picked/shared.md: inside the picked folder, but outside the skill's own directory.
  fs::create_symlink("../shared.md", picked / "sibling" / "SKILL.md");

  auto catalog =
      call("fetch_import_source", {{"source", {{"kind", "folder"}, {"path", picked.string()}}}});
  ASSERT_TRUE(catalog) << catalog.error();
  std::vector<std::string> offered;
  for (const auto& entry : (*catalog)["skills"]) offered.push_back(entry["name"]);
  EXPECT_EQ(offered, (std::vector<std::string>{"inside", "own"}));

  // The ingest agrees, skill by skill.
  const std::vector<std::pair<std::string, bool>> candidates = {
      {"inside", true}, {"own", true}, {"outlink", false}, {"sibling", false}};
  // All four directories are saved as scanned, the two to be refused as well, so the candidates
  // differ only in their SKILL.md.
  Json paths = Json::array();
  for (const auto& [dir, taken] : candidates) paths.push_back((picked / dir).string());
  ASSERT_TRUE(
      call("save_skill_scan_state", {{"firstSeen", Json::object()}, {"lastScanPaths", paths}}));
  for (const auto& [dir, taken] : candidates) {
    SCOPED_TRACE(dir);
    const std::string path = (picked / dir).string();
    auto ingested = call("ingest_skill_into_library", {{"paths", Json::array({path})},
                                                       {"projectRoots", {{path, picked.string()}}},
                                                       {"workspaceId", "w1"}});
    EXPECT_EQ(ingested.has_value(), taken) << (ingested ? "" : ingested.error().text());
    // The failure names the skill's directory, not the path of its SKILL.md.
    if (!taken && !ingested) {
      EXPECT_EQ(tarnix::testing::failure(ingested.error()), "skillFileMissing{path=" + path + "}");
    }
  }
}

// An entry's content hash is the hash a space records for an upload of its
// directory: a skill already in a space compares as the same, and two skills
// that share only their SKILL.md differ.
TEST_F(FolderCatalog, EntriesCarryTheirDirectorysManifestHash) {
  const fs::path picked = fs::canonical(home_.path()) / "picked";
  write(picked / "plain" / "SKILL.md", "twin");
  write(picked / "extra" / "SKILL.md", "twin");
  std::ofstream(picked / "extra" / "notes.md") << "more\n";
  write(picked / "copy" / "SKILL.md", "twin");

  auto catalog =
      call("fetch_import_source", {{"source", {{"kind", "folder"}, {"path", picked.string()}}}});
  ASSERT_TRUE(catalog) << catalog.error();
  std::map<std::string, std::string> hashes;
  for (const auto& entry : (*catalog)["skills"]) {
    const std::string path = entry["absPath"];
    auto manifest = call("inspect_skill_manifest", {{"path", path}});
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(entry["contentHash"], (*manifest)["contentHash"]) << path;
    hashes[fs::path(path).filename().string()] = entry["contentHash"];
  }
  // The directories share the front-matter name twin, so the map is keyed by directory name.
  // Without three entries here, operator[] below would compare empty strings for the missing ones.
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_EQ(hashes["plain"], hashes["copy"]);
  EXPECT_NE(hashes["plain"], hashes["extra"]);
}

}  // namespace
}  // namespace tarnix::commands::skill_import
