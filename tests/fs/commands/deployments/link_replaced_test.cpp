// Settling a link deployment whose target now holds real content: keep
// the content and forget the row, take the library's link, or take the link
// and keep the content beside it; refusals and failures change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/deployments/link_replaced.h"
#include "library/recovery/journal.h"
#include "support/failing_fs.h"
#include "support/failure.h"
#include "support/fake_clock.h"
#include "support/swap_world.h"
#include "watcher/watcher.h"

namespace tarnix::testing {
namespace {
namespace link_replaced_test {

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
    std::string error;    // the text the journal keeps
    std::string failure;  // support/failure.h
  } cases[] = {
      {"a copy deployment", [](SwapWorld& s) { s.copy_row(); },
       "只有软链部署支持 link_replaced 处置", "只有软链部署支持 link_replaced 处置"},
      {"a healthy link", [](SwapWorld& s) { s.link_row(); },
       "目标当前状态为 LinkToSource，不是 link_replaced", "notLinkReplaced{state=LinkToSource}"},
      {"a missing link",
       [](SwapWorld& s) {
         s.link_row();
         fs::remove(s.target());
       },
       "目标当前状态为 Absent，不是 link_replaced", "notLinkReplaced{state=Absent}"},
      {"a link to somewhere else",
       [](SwapWorld& s) {
         s.link_row();
         fs::remove(s.target());
         fs::create_directories(s.w.world() / "other");
         fs::create_directory_symlink(s.w.world() / "other", s.target());
       },
       "目标当前状态为 ForeignLink，不是 link_replaced", "notLinkReplaced{state=ForeignLink}"},
      {"a dangling link",
       [](SwapWorld& s) {
         s.link_row();
         fs::remove(s.target());
         fs::create_directory_symlink(s.w.world() / "gone", s.target());
       },
       "目标当前状态为 ForeignLink，不是 link_replaced", "notLinkReplaced{state=ForeignLink}"},
      {"a link to another skill folder of the library",
       [](SwapWorld& s) {
         s.link_row();
         write_text(s.w.library() / "alpha-2" / "SKILL.md", "---\nname: alpha\n---\n");
         fs::remove(s.target());
         fs::create_directory_symlink(s.w.library() / "alpha-2", s.target());
       },
       "目标当前状态为 ForeignLink，不是 link_replaced", "notLinkReplaced{state=ForeignLink}"},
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
      EXPECT_EQ(failure(resolved.error()), c.failure);
      EXPECT_EQ(s.w.tree(), tree);
      EXPECT_EQ(s.w.tables(), tables);
      EXPECT_EQ(s.journal(),
                "library_link_replaced_resolution|failed|failed|skill-alpha|row-alpha|" +
                    std::string(action.as_str()) + "|" + c.error + "|-|\n");
    }
  }
}

// A slot re-pointed by another skills tool: whatever the choice, that tool's
// folder stays byte for byte; the link in the slot is what is kept, kept
// beside, or moved to the Trash (it is not the library's to delete).
TEST(ResolveLinkReplaced, ALinkOfAnotherToolIsSettledWithoutTouchingItsFolder) {
  for (const LinkReplacedAction action :
       {LinkReplacedAction::KeepTarget, LinkReplacedAction::UseLibrary,
        LinkReplacedAction::KeepBoth}) {
    SCOPED_TRACE(std::string(action.as_str()));
    SwapWorld s;
    s.link_row();
    const fs::path theirs = s.repoint_to_other_store();
    const std::string store = tree_snapshot(theirs.parent_path());
    auto resolved = resolve(s, action);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(tree_snapshot(theirs.parent_path()), store);
    EXPECT_TRUE(s.w.hidden().empty());
    switch (action) {
      case LinkReplacedAction::KeepTarget:
        EXPECT_EQ(fs::read_symlink(s.target()), theirs);
        EXPECT_EQ(resolved->preserved_path, s.target().string());
        EXPECT_TRUE(resolved->deployment_removed);
        EXPECT_EQ(s.w.count("SELECT count(*) FROM skill_deployments"), 0);
        break;
      case LinkReplacedAction::UseLibrary: {
        EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
        EXPECT_EQ(s.row_state(), healthy(s));
        const fs::path trashed = s.w.trash() / "files" / "alpha";
        EXPECT_EQ(resolved->preserved_path, trashed.string());
        ASSERT_TRUE(fs::is_symlink(trashed));
        EXPECT_EQ(fs::read_symlink(trashed), theirs);
        EXPECT_NE(read_text(s.w.trash() / "info" / "alpha.trashinfo")
                      .find("\nPath=" + s.target().string() + "\n"),
                  std::string::npos);
        break;
      }
      case LinkReplacedAction::KeepBoth: {
        EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
        EXPECT_EQ(s.row_state(), healthy(s));
        ASSERT_TRUE(resolved->preserved_path);
        const fs::path kept(*resolved->preserved_path);
        EXPECT_EQ(kept.parent_path(), s.target().parent_path());
        ASSERT_TRUE(fs::is_symlink(kept));
        EXPECT_EQ(fs::read_symlink(kept), theirs);
        break;
      }
      case LinkReplacedAction::AdoptTarget:
        ADD_FAILURE() << "not among the cases";
        break;
    }
  }
}

// The files of a skill folder, path and content, without modes.
std::string skill_files_of(const fs::path& dir) {
  std::string out;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    out += file.lexically_relative(dir).string() + "=" + read_text(file) + "\n";
  }
  return out;
}

// Taking the other tool's folder in: the library gains a skill copied from
// it, the slot links there and the row goes with it; the folder stays byte
// for byte, the skill the slot belonged to stays whole, and the other tool's
// link goes to the Trash.
TEST(ResolveLinkReplaced, AdoptTargetTakesTheOtherToolsFolderIntoTheLibrary) {
  SwapWorld s;
  s.link_row();
  const fs::path theirs = s.repoint_to_other_store();
  const std::string store = tree_snapshot(theirs.parent_path());
  const std::string library_alpha = tree_snapshot(s.entity());
  auto resolved = resolve(s, LinkReplacedAction::AdoptTarget);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(tree_snapshot(theirs.parent_path()), store);
  EXPECT_EQ(tree_snapshot(s.entity()), library_alpha);

  // Named by the slot, "alpha" being taken by the skill it replaced.
  const fs::path adopted = s.w.library() / "alpha-2";
  EXPECT_EQ(skill_files_of(adopted), skill_files_of(theirs));
  EXPECT_EQ(fs::read_symlink(s.target()), adopted);
  const std::string id =
      s.w.text("SELECT id FROM library_skills WHERE rel_path = 'alpha-2'").value_or("(none)");
  EXPECT_EQ(s.w.text("SELECT library_skill_id FROM skill_deployments WHERE id = 'row-alpha'"), id);
  const std::string hash =
      s.w.text("SELECT content_hash FROM library_skills WHERE id = '" + id + "'").value_or("");
  EXPECT_EQ(s.row_state(), "symlink|" + hash + "|ok|-|-");
  EXPECT_NE(hash, s.alpha.content_hash);
  EXPECT_EQ(s.w.count("SELECT count(*) FROM library_skills"), 2);

  const fs::path trashed = s.w.trash() / "files" / "alpha";
  ASSERT_TRUE(fs::is_symlink(trashed));
  EXPECT_EQ(fs::read_symlink(trashed), theirs);
  EXPECT_TRUE(s.w.hidden().empty());
  EXPECT_FALSE(fs::exists(s.w.world() / ".tarnix-staging"));

  const std::string expected = "{\"deploymentId\":\"row-alpha\",\"targetPath\":\"" +
                               s.target().string() +
                               "\",\"action\":\"adopt_target\",\"preservedPath\":\"" +
                               adopted.string() + "\",\"deploymentRemoved\":false}";
  EXPECT_EQ(answer_json(*resolved), expected);
  EXPECT_EQ(s.journal(),
            "library_link_replaced_resolution|database_committed|completed|skill-alpha|row-alpha|"
            "adopt_target|-|" +
                expected + "|\n");
}

// The other tool's folder holds the very content of the skill: nothing new
// enters the library, the slot links back to the skill.
TEST(ResolveLinkReplaced, AdoptTargetOfTheSameContentLinksBackToTheSkill) {
  SwapWorld s;
  s.link_row();
  const fs::path theirs = s.w.home() / ".otherstore" / "alpha";
  fs::create_directories(theirs.parent_path());
  fs::copy(s.entity(), theirs, fs::copy_options::recursive);
  fs::remove(s.target());
  fs::create_directory_symlink(theirs, s.target());
  const std::string store = tree_snapshot(theirs.parent_path());
  auto resolved = resolve(s, LinkReplacedAction::AdoptTarget);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(tree_snapshot(theirs.parent_path()), store);
  EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
  EXPECT_EQ(s.row_state(), healthy(s));
  EXPECT_EQ(s.w.count("SELECT count(*) FROM library_skills"), 1);
  EXPECT_EQ(resolved->preserved_path, s.entity().string());
  EXPECT_EQ(fs::read_symlink(s.w.trash() / "files" / "alpha"), theirs);
}

TEST(ResolveLinkReplaced, AdoptTargetRefusesRealContentAndChangesNothing) {
  SwapWorld s;
  s.link_row();
  replace_by_directory(s);
  const std::string tree = s.w.tree();
  const std::string tables = s.w.tables();
  auto resolved = resolve(s, LinkReplacedAction::AdoptTarget);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().text(), "只有指向其他技能目录的链接可以纳入技能库");
  EXPECT_EQ(s.w.tree(), tree);
  EXPECT_EQ(s.w.tables(), tables);
}

// A failure at each file change of the adoption: everything as it was (the
// copy in the library taken away again), or the adoption made with only
// the other tool's link still to go to the Trash; that folder never changes.
TEST(ResolveLinkReplaced, EveryChangeOfAnAdoptionCanFailSafely) {
  std::size_t injected = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failure at change " + std::to_string(n));
    SwapWorld s;
    s.link_row();
    const fs::path theirs = s.repoint_to_other_store();
    const std::string store = tree_snapshot(theirs.parent_path());
    const std::string tree = s.w.tree();
    const std::string tables = s.w.tables();
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    auto resolved = resolve(s, LinkReplacedAction::AdoptTarget, failing);
    EXPECT_EQ(tree_snapshot(theirs.parent_path()), store);
    if (!failing.injected()) {
      EXPECT_TRUE(resolved) << resolved.error();
      break;
    }
    ++injected;
    // Only the removal of the install's emptied working folder may fail
    // unseen; it holds nothing.
    if (fs::is_directory(s.w.world() / ".tarnix-staging") &&
        fs::is_empty(s.w.world() / ".tarnix-staging")) {
      fs::remove(s.w.world() / ".tarnix-staging");
    }
    if (resolved) {
      EXPECT_EQ(fs::read_symlink(s.target()), s.w.library() / "alpha-2");
      continue;
    }
    if (s.w.count("SELECT count(*) FROM library_skills") == 2) {
      // Adopted; the other tool's link failed to reach the Trash and stays
      // hidden beside the slot for the next start.
      EXPECT_EQ(fs::read_symlink(s.target()), s.w.library() / "alpha-2");
      EXPECT_EQ(s.w.hidden().size(), 1u) << resolved.error();
      auto settled = library::recovery::recover_interrupted_operations(s.w.conn());
      ASSERT_TRUE(settled) << settled.error();
      EXPECT_TRUE(s.w.hidden().empty());
      EXPECT_EQ(fs::read_symlink(s.w.trash() / "files" / "alpha"), theirs);
    } else {
      EXPECT_EQ(s.w.tree(), tree) << resolved.error();
      EXPECT_EQ(s.w.tables(), tables) << resolved.error();
      EXPECT_TRUE(s.w.hidden().empty()) << resolved.error();
    }
  }
  EXPECT_GT(injected, 3u);
}

// Cut short after the new link was recorded, the next start finishes the
// resolution: the other tool's link goes to the Trash, never deleted.
TEST(ResolveLinkReplaced, ALinkOfAnotherToolLeftAsideGoesToTheTrashAtTheNextStart) {
  SwapWorld s;
  s.link_row();
  const fs::path theirs = s.repoint_to_other_store();
  const std::string store = tree_snapshot(theirs.parent_path());
  fs_seam::FailingFs failing(fs_seam::real_fs());
  // The first rename moves the link aside, the second into the Trash.
  failing.fail_at(2, fs_seam::Mutation::Rename);
  auto resolved = resolve(s, LinkReplacedAction::UseLibrary, failing);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(s.w.hidden().size(), 1u);
  EXPECT_EQ(s.row_state(), healthy(s));
  auto settled = library::recovery::recover_interrupted_operations(s.w.conn());
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_TRUE(s.w.hidden().empty());
  EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
  const fs::path trashed = s.w.trash() / "files" / "alpha";
  ASSERT_TRUE(fs::is_symlink(trashed));
  EXPECT_EQ(fs::read_symlink(trashed), theirs);
  EXPECT_EQ(tree_snapshot(theirs.parent_path()), store);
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
  EXPECT_EQ(resolved.error().code(), ErrorCode::SymlinkDeployFailed) << resolved.error().text();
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

}  // namespace link_replaced_test
}  // namespace
}  // namespace tarnix::testing
