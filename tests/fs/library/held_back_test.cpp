// Credential files that reach a library skill after its project copy was
// made, on real directories and a real SQLite store: a copy in a git work
// tree goes without them whatever writes the library over it (the view's
// refresh, a push, a cloud update's realignment through the same rule), the
// card's record names them, a choice per file gives them, nothing the copy
// holds is removed, and taking the copy's content into the library keeps
// them there.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/project/project_sync.h"
#include "content/manifest.h"
#include "library/held_back.h"
#include "library/project/project_sync.h"
#include "library/view/view.h"
#include "support/deploy_world.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

const Files kFirst = {{"SKILL.md", "---\nname: alpha\n---\nfirst\n"}, {"notes.md", "notes\n"}};
const std::string kEnv = "API_TOKEN=tok_4f9a8b7c6d5e\n";
const std::string kKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU\n-----END OPENSSH "
    "PRIVATE KEY-----\n";

std::string dir_hash(const fs::path& dir) {
  auto manifest = content::build_manifest(dir);
  EXPECT_TRUE(manifest) << manifest.error();
  return manifest ? manifest->content_hash : std::string();
}

// A library skill "alpha" with a project copy in step with it, in a
// project that is a git work tree (or not); then a ".env" and a private key
// are added to the library skill and its SKILL.md changes, so that the
// copy is behind.
struct HeldWorld {
  explicit HeldWorld(bool git = true) {
    if (git) write_text(w.project() / ".git" / "HEAD", "ref: refs/heads/main\n");
    record = w.add_entity("skill-alpha", "alpha", kFirst);
    entity = w.library() / "alpha";
    copy = w.project_target("alpha");
    for (const auto& [path, text] : kFirst) write_text(copy / path, text);
    w.add_row("row-p", record.id, copy, records::DeploymentMode::Copy, record.content_hash,
              std::nullopt, w.project().string());
    write_text(entity / ".env", kEnv);
    write_text(entity / "keys" / "id_ed25519", kKey);
    write_text(entity / "SKILL.md", "---\nname: alpha\n---\nsecond\n");
  }

  std::vector<library::store::LibrarySkillView> refresh() {
    auto views =
        library::view::build_library_views(w.conn(), w.library(), std::nullopt, std::nullopt, true);
    EXPECT_TRUE(views) << views.error();
    return views ? std::move(*views) : std::vector<library::store::LibrarySkillView>{};
  }

  Result<library::project::ProjectLinkResult> push() {
    return commands::project::push_project_deployment_inner(w.conn(), w.library(), record.id,
                                                            w.project().string());
  }

  std::string row(const std::string& column) {
    return w.text("SELECT " + column + " FROM skill_deployments WHERE id = 'row-p'").value_or("");
  }

  // The files recorded as held back, "path kind" each.
  std::vector<std::string> recorded() {
    std::vector<std::string> out;
    auto held = library::held_back::load_held_back(w.conn());
    EXPECT_TRUE(held) << held.error();
    if (!held) return out;
    for (const auto& file : (*held)["row-p"]) {
      out.push_back(file.path + " " + std::string(content::credential_kind_name(file.kind)));
    }
    return out;
  }

  DeployWorld w;
  records::LibrarySkillRecord record;
  fs::path entity;
  fs::path copy;
};

const std::vector<std::string> kBothHeld = {".env secretConfig", "keys/id_ed25519 privateKey"};

TEST(HeldBack, ARefreshAndAPushBringACopyInGitUpToDateWithoutTheNewCredentialFiles) {
  for (const bool by_push : {false, true}) {
    SCOPED_TRACE(by_push ? "push" : "refresh");
    HeldWorld h;
    if (by_push) {
      auto pushed = h.push();
      ASSERT_TRUE(pushed) << pushed.error();
      EXPECT_EQ(pushed->status, records::DeploymentStatus::Ok);
    } else {
      const auto views = h.refresh();
      ASSERT_EQ(views.size(), 1u);
      ASSERT_EQ(views[0].held_back.size(), 1u);
      EXPECT_EQ(views[0].held_back[0].first, "row-p");
    }
    EXPECT_EQ(read_text(h.copy / "SKILL.md"), "---\nname: alpha\n---\nsecond\n");
    EXPECT_FALSE(fs::exists(h.copy / ".env"));
    EXPECT_FALSE(fs::exists(h.copy / "keys"));
    EXPECT_EQ(h.row("health_status"), "ok");
    EXPECT_EQ(h.row("deployed_hash"), dir_hash(h.copy));
    EXPECT_EQ(h.recorded(), kBothHeld);
    // The library keeps them, and the next refresh leaves the copy alone.
    EXPECT_EQ(read_text(h.entity / ".env"), kEnv);
    const std::string before = h.w.tree();
    const auto again = h.refresh();
    ASSERT_EQ(again.size(), 1u);
    ASSERT_EQ(again[0].deployments.size(), 1u);
    EXPECT_EQ(again[0].deployments[0].health_status, records::DeploymentStatus::Ok);
    EXPECT_EQ(h.w.tree(), before);
    // A listing as stored names them as the refresh recorded them.
    auto stored = library::view::build_library_views(h.w.conn(), h.w.library(), std::nullopt,
                                                     std::nullopt, false);
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ((*stored)[0].held_back.size(), 1u);
    EXPECT_EQ((*stored)[0].held_back[0].second.size(), 2u);
  }
}

TEST(HeldBack, ACopyOutsideGitOrAFileTheCopyHoldsAlreadyIsGivenAsBefore) {
  {
    HeldWorld h(/*git=*/false);
    ASSERT_TRUE(h.push());
    EXPECT_EQ(read_text(h.copy / ".env"), kEnv);
    EXPECT_EQ(read_text(h.copy / "keys" / "id_ed25519"), kKey);
    EXPECT_TRUE(h.recorded().empty());
  }
  {
    // The user has a ".env" in the copy (given at the first deploy): it
    // stays and follows the library; only the new key is held back.
    HeldWorld h;
    write_text(h.copy / ".env", "API_TOKEN=older\n");
    h.w.exec("UPDATE skill_deployments SET deployed_hash = '" + dir_hash(h.copy) +
             "' WHERE id = 'row-p'");
    h.refresh();
    EXPECT_EQ(read_text(h.copy / ".env"), kEnv);
    EXPECT_FALSE(fs::exists(h.copy / "keys"));
    EXPECT_EQ(h.recorded(), std::vector<std::string>{"keys/id_ed25519 privateKey"});
  }
}

TEST(HeldBack, AChoicePerFileGivesItToTheCopyAndStands) {
  HeldWorld h;
  h.refresh();
  auto refused = library::project::allow_held_back_files(h.w.conn(), h.w.library(), h.record,
                                                         h.w.project().string(), {"nowhere.env"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "凭据文件不在技能中: nowhere.env");
  auto record = library::project::load_project_skill_record(h.w.conn(), h.record.id);
  ASSERT_TRUE(record);
  auto given = library::project::allow_held_back_files(h.w.conn(), h.w.library(), *record,
                                                       h.w.project().string(), {".env"});
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(read_text(h.copy / ".env"), kEnv);
  EXPECT_FALSE(fs::exists(h.copy / "keys"));
  EXPECT_EQ(h.recorded(), std::vector<std::string>{"keys/id_ed25519 privateKey"});
  // The choice stands once the file is gone from the copy again.
  fs::remove(h.copy / ".env");
  write_text(h.entity / ".env", "API_TOKEN=newer\n");
  h.w.exec("UPDATE skill_deployments SET deployed_hash = '" + dir_hash(h.copy) +
           "' WHERE id = 'row-p'");
  h.refresh();
  EXPECT_EQ(read_text(h.copy / ".env"), "API_TOKEN=newer\n");
  EXPECT_EQ(h.row("health_status"), "ok");
}

TEST(HeldBack, TakingTheCopysEditsIntoTheLibraryKeepsTheFilesItWentWithout) {
  HeldWorld h;
  h.refresh();
  write_text(h.copy / "notes.md", "edited in the project\n");
  auto pulled = library::project::pull_project_deployment_inner(
      h.w.conn(), h.w.library(), h.record.id, h.w.project().string());
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(read_text(h.entity / "notes.md"), "edited in the project\n");
  EXPECT_EQ(read_text(h.entity / ".env"), kEnv);
  EXPECT_EQ(read_text(h.entity / "keys" / "id_ed25519"), kKey);
  EXPECT_FALSE(fs::exists(h.copy / ".env"));
  const auto views = h.refresh();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].deployments[0].health_status, records::DeploymentStatus::Ok);
}

}  // namespace
}  // namespace tarnix::testing
