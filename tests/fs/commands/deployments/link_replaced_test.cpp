// Settling a link deployment whose target now holds real content: keep
// the content and forget the row, take the library's link, or take the link
// and keep the content beside it; refusals and failures change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "commands/deployments/link_replaced.h"
#include "library/recovery/journal.h"
#include "support/failing_fs.h"
#include "support/fake_clock.h"
#include "support/swap_world.h"
#include "watcher/watcher.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace deployments = commands::deployments;
using records::DeploymentMode;
using records::LinkReplacedAction;

Result<deployments::LinkReplacedResolutionResult> resolve(
    SwapWorld& s, LinkReplacedAction action, fs_seam::FileSystem& fsys = fs_seam::real_fs(),
    const std::string& skill = "skill-alpha") {
  return deployments::resolve_library_link_replaced(s.state(), s.w.library(), skill, "row-alpha",
                                                    action, fsys);
}

// The user put a directory of their own where the link was, and the row
// says so.
void replace_by_directory(SwapWorld& s) {
  fs::remove(s.target());
  write_text(s.target() / "SKILL.md", "---\nname: mine\n---\n");
  write_text(s.target() / "notes" / "a.md", "my notes\n");
  s.w.exec("UPDATE skill_deployments SET health_status = 'link_replaced'");
}

std::string healthy(SwapWorld& s) {
  return "symlink|" + s.alpha.content_hash + "|ok|-|-";
}

std::string answer_json(const deployments::LinkReplacedResolutionResult& result) {
  return json::Json(result).dump();
}

TEST(ResolveLinkReplaced, KeepTargetForgetsTheRowAndLeavesTheContent) {
  SwapWorld s;
  s.link_row();
  replace_by_directory(s);
  const std::string tree = s.w.tree();
  auto resolved = resolve(s, LinkReplacedAction::KeepTarget);
  ASSERT_TRUE(resolved) << resolved.error();
  const std::string expected = "{\"deploymentId\":\"row-alpha\",\"targetPath\":\"" +
                               s.target().string() +
                               "\",\"action\":\"keep_target\",\"preservedPath\":\"" +
                               s.target().string() + "\",\"deploymentRemoved\":true}";
  EXPECT_EQ(answer_json(*resolved), expected);
  EXPECT_EQ(s.w.tree(), tree);
  EXPECT_EQ(s.w.count("SELECT count(*) FROM skill_deployments"), 0);
  EXPECT_EQ(s.journal(),
            "library_link_replaced_resolution|database_committed|completed|skill-alpha|row-alpha|"
            "keep_target|-|" +
                expected + "|\n");
}

// The user's own directory goes to the Trash, and the answer says where;
// a directory holding exactly the library's content is simply deleted.
TEST(ResolveLinkReplaced, UseLibraryRebuildsTheLinkAndTrashesOnlyWhatIsNotTheLibrarys) {
  for (const bool users : {true, false}) {
    SCOPED_TRACE(users ? "the user's directory" : "the library's content");
    auto clock = std::make_shared<FakeClock>();
    UseClock use(clock);
    SwapWorld s;
    s.link_row();
    if (users) {
      replace_by_directory(s);
    } else {
      fs::remove(s.target());
      fs::copy(s.entity(), s.target(), fs::copy_options::recursive);
      s.w.exec("UPDATE skill_deployments SET health_status = 'link_replaced'");
    }
    const std::string content = tree_snapshot(s.target());
    s.w.exec("UPDATE skill_deployments SET last_error = 'x'");
    auto resolved = resolve(s, LinkReplacedAction::UseLibrary);
    ASSERT_TRUE(resolved) << resolved.error();
    const fs::path trashed = s.w.trash() / "files" / "alpha";
    const std::string preserved = users ? "\"" + trashed.string() + "\"" : "null";
    const std::string expected = "{\"deploymentId\":\"row-alpha\",\"targetPath\":\"" +
                                 s.target().string() +
                                 "\",\"action\":\"use_library\",\"preservedPath\":" + preserved +
                                 ",\"deploymentRemoved\":false}";
    EXPECT_EQ(answer_json(*resolved), expected);
    EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
    EXPECT_EQ(s.row_state(), healthy(s));
    EXPECT_TRUE(s.w.hidden().empty());
    if (users) {
      EXPECT_EQ(tree_snapshot(trashed), content);
      EXPECT_NE(read_text(s.w.trash() / "info" / "alpha.trashinfo")
                    .find("\nPath=" + s.target().string() + "\n"),
                std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(s.w.trash() / "files" / "alpha"));
    }
    EXPECT_EQ(s.journal(),
              "library_link_replaced_resolution|database_committed|completed|skill-alpha|"
              "row-alpha|use_library|-|" +
                  expected + "|\n");
    std::optional<std::string> deferred;
    EXPECT_EQ(watcher::route_event((s.target() / "SKILL.md").string(), deferred), std::nullopt);
    EXPECT_EQ(deferred, std::nullopt);
  }
}

TEST(ResolveLinkReplaced, KeepBothKeepsTheContentBesideTheNewLink) {
  for (const bool file : {false, true}) {
    SCOPED_TRACE(file ? "a file" : "a directory");
    SwapWorld s;
    s.link_row();
    if (file) {
      fs::remove(s.target());
      write_text(s.target(), "my file\n");
    } else {
      replace_by_directory(s);
    }
    const std::string content = file ? "my file\n" : tree_snapshot(s.target());
    auto resolved = resolve(s, LinkReplacedAction::KeepBoth);
    ASSERT_TRUE(resolved) << resolved.error();
    ASSERT_TRUE(resolved->preserved_path);
    // Kept beside the link under a visible name, where the user finds it.
    const fs::path kept(*resolved->preserved_path);
    EXPECT_EQ(kept.parent_path(), s.target().parent_path());
    EXPECT_TRUE(kept.filename().string().starts_with("alpha-replaced-backup-")) << kept;
    EXPECT_EQ(kept.filename().string().size(), std::string("alpha-replaced-backup-").size() + 8);
    EXPECT_TRUE(s.w.hidden().empty());
    EXPECT_EQ(file ? read_text(kept) : tree_snapshot(kept), content);
    EXPECT_FALSE(resolved->deployment_removed);
    EXPECT_EQ(resolved->action, LinkReplacedAction::KeepBoth);
    EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
    EXPECT_EQ(s.row_state(), healthy(s));
  }
}

TEST(ResolveLinkReplaced, RefusalsChangeNothing) {
  const struct {
    const char* name;
    std::function<void(SwapWorld&)> setup;
    std::string error;
  } cases[] = {
      {"a copy deployment", [](SwapWorld& s) { s.copy_row(); },
       "只有软链部署支持 link_replaced 处置"},
      {"a healthy link", [](SwapWorld& s) { s.link_row(); },
       "目标当前状态为 LinkToSource，不是 link_replaced"},
      {"a missing link",
       [](SwapWorld& s) {
         s.link_row();
         fs::remove(s.target());
       },
       "目标当前状态为 Absent，不是 link_replaced"},
      {"a link to somewhere else",
       [](SwapWorld& s) {
         s.link_row();
         fs::remove(s.target());
         fs::create_directories(s.w.world() / "other");
         fs::create_directory_symlink(s.w.world() / "other", s.target());
       },
       "目标当前状态为 ForeignLink，不是 link_replaced"},
  };
  for (const auto& c : cases) {
    for (const LinkReplacedAction action :
         {LinkReplacedAction::KeepTarget, LinkReplacedAction::UseLibrary,
          LinkReplacedAction::KeepBoth}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::string(action.as_str()));
      SwapWorld s;
      c.setup(s);
      const std::string tree = s.w.tree();
      const std::string tables = s.w.tables();
      auto resolved = resolve(s, action);
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error(), c.error);
      EXPECT_EQ(s.w.tree(), tree);
      EXPECT_EQ(s.w.tables(), tables);
      EXPECT_EQ(s.journal(),
                "library_link_replaced_resolution|failed|failed|skill-alpha|row-alpha|" +
                    std::string(action.as_str()) + "|" + c.error + "|-|\n");
    }
  }
}

TEST(ResolveLinkReplaced, ALinkTheSystemRefusesPutsTheContentBack) {
  SwapWorld s;
  s.link_row();
  replace_by_directory(s);
  const std::string tree = s.w.tree();
  const std::string tables = s.w.tables();
  NoLinkFs no_links(fs_seam::real_fs());
  auto resolved = resolve(s, LinkReplacedAction::UseLibrary, no_links);
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().text().starts_with("无法创建链接部署（软链失败："))
      << resolved.error().text();
  EXPECT_EQ(s.w.tree(), tree);
  EXPECT_EQ(s.w.tables(), tables);
}

TEST(ResolveLinkReplaced, AFailedDiscardIsReportedWithTheResolutionComplete) {
  struct Case {
    const char* name;
    bool users;  // the user's directory (trashed), else the library's content (deleted)
    fs_seam::Mutation failing;
    std::size_t at;
    const char* error;
  };
  const Case cases[] = {
      {"deleting the library's content", false, fs_seam::Mutation::RemoveAll, 1,
       "无法清理临时快照 "},
      // The first rename moves the directory aside, the second into the Trash.
      {"moving the user's directory to the Trash", true, fs_seam::Mutation::Rename, 2,
       "无法移到废纸篓 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwapWorld s;
    s.link_row();
    if (c.users) {
      replace_by_directory(s);
    } else {
      fs::remove(s.target());
      fs::copy(s.entity(), s.target(), fs::copy_options::recursive);
    }
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(c.at, c.failing);
    auto resolved = resolve(s, LinkReplacedAction::UseLibrary, failing);
    ASSERT_FALSE(resolved);
    EXPECT_TRUE(resolved.error().text().starts_with(c.error)) << resolved.error().text();
    EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
    EXPECT_EQ(s.row_state(), healthy(s));
    EXPECT_EQ(s.w.hidden().size(), 1u);
    // Pending with its plan until the next start disposes of the replaced content.
    EXPECT_TRUE(s.journal().starts_with("library_link_replaced_resolution|started|pending|"))
        << s.journal();
    auto settled = library::recovery::recover_interrupted_operations(s.w.conn());
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_TRUE(s.w.hidden().empty());
    EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
    // What was the user's is in the Trash, never deleted.
    if (c.users) {
      EXPECT_EQ(read_text(s.w.trash() / "files" / "alpha" / "notes" / "a.md"), "my notes\n");
    }
  }
}

// A failure at each file change, for both actions that change files: the
// content is back with the row as it was, or the link and row are new (only
// a failed discard after that).
TEST(ResolveLinkReplaced, EveryChangeCanFailSafely) {
  for (const LinkReplacedAction action :
       {LinkReplacedAction::UseLibrary, LinkReplacedAction::KeepBoth}) {
    std::size_t injected = 0;
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(action.as_str()) + ", failure at change " + std::to_string(n));
      SwapWorld s;
      s.link_row();
      replace_by_directory(s);
      const std::string tree = s.w.tree();
      const std::string tables = s.w.tables();
      fs_seam::FailingFs failing(fs_seam::real_fs());
      failing.fail_at(n);
      auto resolved = resolve(s, action, failing);
      if (!failing.injected()) {
        EXPECT_TRUE(resolved) << resolved.error();
        break;
      }
      ++injected;
      if (resolved) {
        // Only dropping the Trash's hidden claim once the content and its
        // record stand in the Trash may fail unseen: the move happened.
        EXPECT_EQ(action, LinkReplacedAction::UseLibrary);
        EXPECT_EQ(read_text(s.w.trash() / "files" / "alpha" / "notes" / "a.md"), "my notes\n");
        EXPECT_TRUE(fs::exists(s.w.trash() / "info" / "alpha.trashinfo"));
        continue;
      }
      if (s.row_state() == healthy(s)) {
        // The user's directory failed to reach the Trash: it stays hidden
        // beside the link for the next start.
        EXPECT_EQ(action, LinkReplacedAction::UseLibrary);
        EXPECT_TRUE(resolved.error().text().starts_with("无法写入废纸篓记录") ||
                    resolved.error().text().starts_with("无法移到废纸篓"))
            << resolved.error();
        EXPECT_EQ(s.w.hidden().size(), 1u);
      } else {
        EXPECT_EQ(s.w.tree(), tree) << resolved.error();
        EXPECT_EQ(s.w.tables(), tables) << resolved.error();
        EXPECT_TRUE(s.w.hidden().empty()) << resolved.error();
      }
    }
    EXPECT_GT(injected, 0u);
  }
}

}  // namespace
}  // namespace tarnix::testing
