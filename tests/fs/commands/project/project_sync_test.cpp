// Push, pull and divergence resolution of project copies, on real
// directories and a real SQLite store: which status each command acts on,
// what each leaves on disk and in the rows, and that a failure at any file
// change leaves everything as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "commands/project/project_sync.h"
#include "support/deploy_world.h"
#include "support/failing_fs.h"
#include "support/failure.h"

namespace tarnix::testing {
namespace {
namespace project_sync_test {

namespace fs = std::filesystem;
namespace project = commands::project;
namespace engine = library::project;
using engine::ProjectDivergenceAction;
using records::DeploymentMode;

using Files = std::vector<std::pair<std::string, std::string>>;

// The library's side in every CopyWorld. Its front matter has a description and kProject's has
// none, so a pull has a value to clear and not only values to replace.
const Files kLibrary = {{"SKILL.md", "---\nname: alpha\ndescription: from the library\n---\nlib\n"},
                        {"refs/notes.md", "library notes\n"}};
// Stands for what was deployed before the library moved on. It has the same paths as kLibrary with
// other text, so its hash matches neither kLibrary nor kProject.
const Files kOlder = {{"SKILL.md", "---\nname: alpha\n---\nolder body\n"},
                      {"refs/notes.md", "older notes, longer\n"}};
// The project's edits: another name, a version, no description and one extra file.
// PullRecordsTheProjectsSkillTextAndKeepsTheRest reads each of these back from the record, so a
// change here must be matched there.
const Files kProject = {{"SKILL.md", "---\nname: alpha-edited\nversion: 2.0.0\n---\nproject\n"},
                        {"refs/notes.md", "notes edited in the project\n"},
                        {"refs/new.md", "new\n"}};

// How three contents relate: the library's, the one recorded in the row and the one on disk in the
// project. Ok: all equal. Behind: disk equals the row, the library differs. TargetMissing: as
// Behind, with the copy gone. LocallyModified: the row equals the library, disk differs. Diverged:
// all three differ.
enum class Status { Ok, Behind, TargetMissing, LocallyModified, Diverged };

const char* status_text(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::Behind:
      return "behind";
    case Status::TargetMissing:
      return "target_missing";
    case Status::LocallyModified:
      return "locally_modified";
    case Status::Diverged:
      return "diverged";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new status is not handled.
  return "";
}

// Writes the listed files and removes nothing. Files already in `dir` under other paths stay, so a
// caller that wants exactly `files` there removes the directory first.
void write_files(const fs::path& dir, const Files& files) {
  for (const auto& [path, content] : files) write_text(dir / path, content);
}

std::string synced_dir_hash(const fs::path& dir) {
  auto manifest = content::build_manifest(dir);
  // A manifest that cannot be built fails the test but does not stop it; the caller then gets an
  // empty hash. ASSERT_TRUE cannot be used here, because it returns without a value. The error is
  // read only when the check fails.
  EXPECT_TRUE(manifest) << manifest.error();
  return manifest ? manifest->content_hash : std::string();
}

// A library entity "alpha" (at `rel_path`) with a project copy in the state
// `status`, recorded under row "row-p".
struct CopyWorld {
  // `rel_path` moves only the library entity. The project copy is at the target for "alpha"
  // whatever the entity's place, which lets a test tell the two locations apart.
  explicit CopyWorld(Status status, const std::string& rel_path = "alpha") {
    record = w.add_entity("skill-alpha", rel_path, kLibrary);
    entity = w.library() / rel_path;
    copy = w.project_target("alpha");
    // The hash the row will claim was deployed. It starts as the library's and stays so for Ok and
    // LocallyModified; the other three states replace it with the hash of kOlder.
    std::string deployed = record.content_hash;
    switch (status) {
      case Status::Ok:
        write_files(copy, kLibrary);
        break;
      case Status::Behind:
      case Status::TargetMissing:
        write_files(copy, kOlder);
        deployed = synced_dir_hash(copy);
        // The copy is removed only after its hash was taken: the row must name content that once
        // stood there, and a missing directory gives no manifest to hash.
        if (status == Status::TargetMissing) fs::remove_all(copy);
        break;
      case Status::LocallyModified:
        write_files(copy, kProject);
        break;
      case Status::Diverged:
        write_files(copy, kOlder);
        deployed = synced_dir_hash(copy);
        // Clears the older files once they are hashed, so that the copy ends up holding kProject's
        // files and nothing else.
        fs::remove_all(copy);
        write_files(copy, kProject);
        break;
    }
    w.add_row("row-p", record.id, copy, DeploymentMode::Copy, deployed, std::nullopt, root());
    fs::create_directories(copy.parent_path());
  }

  std::string root() const { return w.project().string(); }

  // The tree with the snapshot and staging areas beside the library root
  // removed when they are empty (made on demand, they hold nothing then).
  std::string tree() {
    for (const char* area : {".tarnix-snapshots", ".tarnix-staging"}) {
      std::error_code ec;
      // fs::remove, unlike remove_all, does not delete a directory that still has entries, and the
      // error code keeps that from throwing. A working entry left behind therefore stays and shows
      // up when trees are compared.
      fs::remove(w.world() / area, ec);
    }
    return w.tree();
  }

  std::vector<std::string> hidden() {
    // Called for its effect, not its result: it drops the empty snapshot and staging areas so that
    // they do not count as leftovers.
    tree();
    return w.hidden();
  }

  std::string row(const std::string& column) {
    return w.text("SELECT " + column + " FROM skill_deployments WHERE id = 'row-p'").value_or("");
  }
  // A missing value reads as "NULL" here, where row() gives an empty string, so a test can tell a
  // cleared column from one that holds empty text.
  std::string skill(const std::string& column) {
    return w.text("SELECT " + column + " FROM library_skills WHERE id = 'skill-alpha'")
        .value_or("NULL");
  }

  // Both sides hold `files`, and the row and the record say so.
  void expect_in_step(const Files& files) {
    // The copy's hash is the one yardstick: the entity, the row and the record are each compared
    // with it, so a single side left at its former content fails.
    const std::string hash = synced_dir_hash(copy);
    EXPECT_EQ(tree_snapshot(entity), tree_snapshot(copy));
    for (const auto& [path, content] : files) EXPECT_EQ(read_text(copy / path), content) << path;
    EXPECT_EQ(synced_dir_hash(entity), hash);
    EXPECT_EQ(row("deployed_hash"), hash);
    EXPECT_EQ(row("health_status"), "ok");
    EXPECT_EQ(row("last_error"), "");
    EXPECT_EQ(skill("content_hash"), hash);
  }

  DeployWorld w;
  // The record as add_entity returned it. It is not read again after a command, so its
  // content_hash remains the hash from before and can show that the library's content did not
  // change.
  records::LibrarySkillRecord record;
  fs::path entity;
  fs::path copy;
};

enum class Command { Push, Pull, Resolve };

// `action` matters to Resolve alone; Push and Pull ignore it. `fs` is the file system the command
// changes files through, which is where the fault test puts its failing one. Inside this function
// the name hides the std::filesystem alias.
Result<library::project::ProjectLinkResult> run(CopyWorld& c, Command command,
                                                ProjectDivergenceAction action = {},
                                                fs_seam::FileSystem& fs = fs_seam::real_fs()) {
  switch (command) {
    case Command::Push:
      return project::push_project_deployment_inner(c.w.conn(), c.w.library(), c.record.id,
                                                    c.root(), fs);
    case Command::Pull:
      return engine::pull_project_deployment_inner(c.w.conn(), c.w.library(), c.record.id, c.root(),
                                                   fs);
    case Command::Resolve:
      return engine::resolve_project_divergence_inner(c.w.conn(), c.w.library(), c.record.id,
                                                      c.root(), action, fs);
  }
  return Err("unreachable");
}

TEST(ProjectSync, EachCommandActsOnItsOwnStatusesAndRefusesTheOthers) {
  struct Case {
    Command command;
    Status status;
    // The refusal (its code and details); none: the command answers "ok".
    std::optional<std::string> refusal;
    // The content both sides share afterwards; none: nothing changes.
    const Files* in_step = nullptr;
  };
  const std::string push_refused = "projectPushRefused";
  // Builds the refusal with the status the command found: not_diverged("behind") gives
  // "projectNotDiverged{status=behind}".
  const auto not_diverged = [](const std::string& status) {
    return "projectNotDiverged{status=" + status + "}";
  };
  // All fifteen pairs of three commands and five statuses. Nine are refused, four bring both sides
  // to one content, and the two on Ok succeed without changing anything. Resolve is run with
  // KeepTarget, so its one success ends with the project's files.
  const Case cases[] = {
      {Command::Push, Status::Ok, std::nullopt},
      {Command::Push, Status::Behind, std::nullopt, &kLibrary},
      {Command::Push, Status::TargetMissing, std::nullopt, &kLibrary},
      {Command::Push, Status::LocallyModified, push_refused},
      {Command::Push, Status::Diverged, push_refused},
      {Command::Pull, Status::Ok, std::nullopt},
      {Command::Pull, Status::Behind, "projectPullBehind"},
      {Command::Pull, Status::TargetMissing, "无法读取项目技能目录 "},
      {Command::Pull, Status::LocallyModified, std::nullopt, &kProject},
      {Command::Pull, Status::Diverged, "projectPullDiverged"},
      {Command::Resolve, Status::Ok, not_diverged("ok")},
      {Command::Resolve, Status::Behind, not_diverged("behind")},
      {Command::Resolve, Status::TargetMissing, not_diverged("target_missing")},
      {Command::Resolve, Status::LocallyModified, not_diverged("locally_modified")},
      {Command::Resolve, Status::Diverged, std::nullopt, &kProject},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string("command ") + std::to_string(static_cast<int>(test.command)) + " on " +
                 status_text(test.status));
    CopyWorld c(test.status);
    const std::string tree = c.tree();
    const std::string tables = c.w.tables();
    auto result = run(c, test.command, ProjectDivergenceAction::KeepTarget);
    if (test.refusal) {
      ASSERT_FALSE(result);
      // For this row the table's text only marks that a refusal is expected; it is not compared.
      // The error code is checked instead.
      if (test.command == Command::Pull && test.status == Status::TargetMissing) {
        // The manifest builder's text follows the stored path.
        EXPECT_EQ(result.error().code(), ErrorCode::SkillDirMissing);
      } else {
        EXPECT_EQ(tarnix::testing::failure(result.error()), *test.refusal);
      }
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, (library::project::ProjectLinkResult{"row-p", c.copy.string(),
                                                              records::DeploymentStatus::Ok}));
    }
    if (test.in_step) {
      c.expect_in_step(*test.in_step);
      EXPECT_TRUE(c.hidden().empty());
    } else {
      // Reached for refusals and for a command that had nothing to do: both must leave the disk
      // and the tables exactly as they were.
      EXPECT_EQ(c.tree(), tree);
      EXPECT_EQ(c.w.tables(), tables);
    }
    EXPECT_EQ(c.w.count("SELECT count(*) FROM library_operations WHERE status = 'pending'"), 0);
  }
}

TEST(ProjectSync, PullRecordsTheProjectsSkillTextAndKeepsTheRest) {
  CopyWorld c(Status::LocallyModified);
  // Gives the record values the pull must treat differently: version is overwritten from 1.0.0 to
  // 2.0.0, the author's icon is cleared and display_name is kept.
  c.w.exec(
      "UPDATE library_skills SET display_name = 'Shown', version = '1.0.0', icon = 'old', "
      "icon_source = 'author' WHERE id = 'skill-alpha'");
  ASSERT_TRUE(run(c, Command::Pull));
  EXPECT_EQ(c.skill("title"), "alpha-edited");
  EXPECT_EQ(c.skill("description"), "NULL");
  EXPECT_EQ(c.skill("version"), "2.0.0");
  EXPECT_EQ(c.skill("display_name"), "Shown");
  // The front matter declares no icon: the author icon goes.
  EXPECT_EQ(c.skill("icon"), "NULL");
  EXPECT_NE(c.skill("manifest_json").find("\"refs/new.md\""), std::string::npos);
  EXPECT_EQ(c.w.text("SELECT operation_type || ' ' || status FROM library_operations"),
            "library_project_pull completed");
}

// What the library entity holds outside its manifest (a .git directory) is
// not the skill's content: taking the project's content keeps it.
TEST(ProjectSync, PullAndKeepTargetKeepWhatTheEntityHoldsOutsideItsManifest) {
  for (const Command command : {Command::Pull, Command::Resolve}) {
    // Each command gets the status it accepts, as the table in the first test shows: Pull wants
    // LocallyModified, Resolve wants Diverged.
    CopyWorld c(command == Command::Pull ? Status::LocallyModified : Status::Diverged);
    const fs::path entity = c.w.library() / "alpha";
    write_text(entity / ".git" / "config", "[core]\n");
    auto result = run(c, command, ProjectDivergenceAction::KeepTarget);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_text(entity / ".git" / "config"), "[core]\n");
    EXPECT_TRUE(c.hidden().empty());
  }
}

// A copy whose front matter has no name keeps the library title; the space
// entity's content is replaced at its own relative path.
TEST(ProjectSync, PullAndKeepTargetWriteASpaceEntityBackAtItsPlace) {
  const Files nameless = {{"SKILL.md", "---\nicon: x\n---\nno name here\n"}};
  for (const Command command : {Command::Pull, Command::Resolve}) {
    CopyWorld c(command == Command::Pull ? Status::LocallyModified : Status::Diverged,
                ".spaces/w1/alpha");
    // Without this, kProject's files under refs would stay beside the new SKILL.md, and the pulled
    // content would not be the single nameless file.
    fs::remove_all(c.copy);
    write_files(c.copy, nameless);
    auto result = run(c, command, ProjectDivergenceAction::KeepTarget);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_text(c.w.library() / ".spaces/w1/alpha/SKILL.md"), nameless.front().second);
    // A write-back that used the skill's name instead of its stored relative path would have made
    // this directory.
    EXPECT_FALSE(fs::exists(c.w.library() / "alpha"));
    c.expect_in_step(nameless);
    EXPECT_EQ(c.skill("rel_path"), ".spaces/w1/alpha");
    EXPECT_EQ(c.skill("title"), "alpha");
    EXPECT_TRUE(c.hidden().empty());
  }
}

TEST(ProjectSync, UseLibraryAndKeepBothWriteTheLibraryOverADivergedCopy) {
  for (const ProjectDivergenceAction action :
       {ProjectDivergenceAction::UseLibrary, ProjectDivergenceAction::KeepBoth}) {
    SCOPED_TRACE(std::string(action.as_str()));
    CopyWorld c(Status::Diverged);
    // Taken before the command, which replaces the copy; KeepBoth's sibling must match it
    // afterwards.
    const std::string project_tree = tree_snapshot(c.copy);
    auto result = run(c, Command::Resolve, action);
    ASSERT_TRUE(result) << result.error();
    c.expect_in_step(kLibrary);
    EXPECT_EQ(c.skill("content_hash"), c.record.content_hash);
    std::vector<fs::path> siblings;
    for (const auto& entry : fs::directory_iterator(c.copy.parent_path())) {
      if (entry.path() != c.copy) siblings.push_back(entry.path());
    }
    if (action == ProjectDivergenceAction::UseLibrary) {
      EXPECT_TRUE(siblings.empty());
    } else {
      // An assertion that stops the test, because front() on an empty vector is undefined.
      ASSERT_EQ(siblings.size(), 1u);
      EXPECT_TRUE(std::regex_match(siblings.front().filename().string(),
                                   std::regex("alpha-diverged-backup-row-p-[0-9a-f]{32}")))
          << siblings.front();
      EXPECT_EQ(tree_snapshot(siblings.front()), project_tree);
    }
  }
}

// What the project copy holds outside its manifest (.git, node_modules) is
// not the skill's content: every overwrite carries it into the new copy,
// "keep_both" too, whose kept copy holds the former skill files.
TEST(ProjectSync, OverwritesCarryWhatTheCopyHoldsOutsideItsManifestIntoTheNewCopy) {
  const struct {
    const char* name;
    Status status;
    Command command;
    ProjectDivergenceAction action;
  } cases[] = {
      {"push", Status::Behind, Command::Push, {}},
      {"use_library", Status::Diverged, Command::Resolve, ProjectDivergenceAction::UseLibrary},
      {"keep_both", Status::Diverged, Command::Resolve, ProjectDivergenceAction::KeepBoth},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    CopyWorld c(test.status);
    // Taken before .git and node_modules are added, so it describes the skill files alone. The
    // copy kept by "keep_both" must equal it, which shows that the extra directories went to the
    // new copy.
    const std::string skill_files = tree_snapshot(c.copy);
    write_text(c.copy / ".git" / "config", "[core]\n");
    write_text(c.copy / "node_modules" / "pkg" / "index.js", "module.exports = 1;\n");
    auto result = run(c, test.command, test.action);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_text(c.copy / ".git" / "config"), "[core]\n");
    EXPECT_EQ(read_text(c.copy / "node_modules" / "pkg" / "index.js"), "module.exports = 1;\n");
    // expect_in_step wants equal trees on both sides, and the library entity never had these two
    // directories.
    fs::remove_all(c.copy / ".git");
    fs::remove_all(c.copy / "node_modules");
    c.expect_in_step(kLibrary);
    std::vector<fs::path> siblings;
    for (const auto& entry : fs::directory_iterator(c.copy.parent_path())) {
      if (entry.path() != c.copy) siblings.push_back(entry.path());
    }
    if (test.action == ProjectDivergenceAction::KeepBoth) {
      ASSERT_EQ(siblings.size(), 1u);
      EXPECT_EQ(tree_snapshot(siblings.front()), skill_files);
    } else {
      EXPECT_EQ(siblings, std::vector<fs::path>{});
    }
    EXPECT_EQ(c.hidden(), std::vector<std::string>{});
  }
}

TEST(ProjectSync, CommandsParseTheActionAndLookUpTheCopyExactly) {
  CopyWorld c(Status::Diverged);
  // The connection moves into `state`, so from here on the world's own database helpers must not
  // be used; only its paths are.
  db::DbState state(std::move(c.w.conn()));
  // The action is matched exactly: "Keep_Both" is refused for its capitals, the empty text is no
  // default, and the error repeats what was given.
  for (const char* text : {"Keep_Both", ""}) {
    auto result =
        project::resolve_project_divergence(state, c.w.library(), "skill-alpha", c.root(), text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), std::string("未知分叉处置: ") + text);
  }
  auto unknown = project::pull_project_deployment(state, c.w.library(), "nope", c.root());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), ErrorCode::LibraryRecordMissing);
  auto elsewhere =
      project::push_project_deployment(state, c.w.library(), "skill-alpha", c.root() + "/");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().code(), ErrorCode::ProjectNotLinked);
}

// ---- Faults -------------------------------------------------------------

struct FaultCase {
  const char* name;
  Status status;
  Command command;
  ProjectDivergenceAction action = {};
  const Files* in_step = nullptr;
};

// Working entries a clean-up after the commit may leave when its own
// removal fails: the snapshot of the former entity, or a replaced copy.
bool kept_by_a_failed_sync_cleanup(const std::string& rel) {
  const std::string name = fs::path(rel).filename().string();
  // Only the last path component is judged. Nothing under a staging name is accepted, so an
  // unfinished new copy or entity left there fails the test.
  return name.starts_with(".tarnix-project-snapshot-") ||
         name.starts_with(".tarnix-divergence-snapshot-") ||
         name.starts_with(".tarnix-copy-backup-") || name == ".tarnix-snapshots";
}

TEST(ProjectSync, AFailureAtAnyFileChangeLeavesEverythingAsItWas) {
  const FaultCase cases[] = {
      {"push behind", Status::Behind, Command::Push, {}, &kLibrary},
      {"push into a missing copy", Status::TargetMissing, Command::Push, {}, &kLibrary},
      {"pull", Status::LocallyModified, Command::Pull, {}, &kProject},
      {"keep_target", Status::Diverged, Command::Resolve, ProjectDivergenceAction::KeepTarget,
       &kProject},
      {"use_library", Status::Diverged, Command::Resolve, ProjectDivergenceAction::UseLibrary,
       &kLibrary},
      {"keep_both", Status::Diverged, Command::Resolve, ProjectDivergenceAction::KeepBoth,
       &kLibrary},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::size_t injected = 0;
    // Fails the first change, then the second and so on, each in a new world, until a run ends
    // before its nth change. With five changes, n = 1 to 5 inject a failure and n = 6 runs through
    // and ends the loop.
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE("failure at change " + std::to_string(n));
      CopyWorld c(test.status);
      const std::string tree = c.tree();
      const std::string tables = c.w.tables();
      fs_seam::FailingFs failing(fs_seam::real_fs());
      failing.fail_at(n);
      auto result = run(c, test.command, test.action, failing);
      EXPECT_EQ(c.w.count("SELECT count(*) FROM library_operations WHERE status = 'pending'"), 0);
      if (!failing.injected()) {
        ASSERT_TRUE(result) << result.error();
        c.expect_in_step(*test.in_step);
        EXPECT_EQ(c.hidden(), std::vector<std::string>{}) << "no failure";
        // At least two changes must have been failed before the clean run. A command that bypassed
        // the given file system would finish at n = 1 and fail here.
        EXPECT_GT(n, 2u);
        break;
      }
      ++injected;
      // An error must mean a complete rollback. Success despite an injected failure must mean the
      // full result, with at most clean-up leftovers on disk.
      if (!result) {
        EXPECT_EQ(c.tree(), tree) << result.error();
        EXPECT_EQ(c.w.tables(), tables) << result.error();
        EXPECT_EQ(c.hidden(), std::vector<std::string>{}) << result.error();
      } else {
        c.expect_in_step(*test.in_step);
        for (const auto& rel : c.hidden()) EXPECT_TRUE(kept_by_a_failed_sync_cleanup(rel)) << rel;
      }
    }
    EXPECT_GT(injected, 0u);
  }
}

// The record, its icon and the row change together or not at all: when the
// row cannot be written, the entity is put back from its snapshot and the
// record keeps what it said.
TEST(ProjectSync, ARecordThatCannotBeWrittenPutsTheEntityBack) {
  const struct {
    Status status;
    Command command;
    const char* text;
  } cases[] = {
      {Status::LocallyModified, Command::Pull, "收回记录失败，已恢复原库目录: "},
      {Status::Diverged, Command::Resolve, "处置记录失败，已恢复原库目录: "},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    CopyWorld c(test.status);
    // Aborts any update of the row, so the command fails in the database and not at a file change.
    // It is created before the state is recorded for comparison.
    c.w.exec(
        "CREATE TRIGGER refuse_row BEFORE UPDATE ON skill_deployments "
        "BEGIN SELECT RAISE(ABORT, 'row refused'); END");
    const std::string tree = c.tree();
    const std::string tables = c.w.tables();
    auto result = run(c, test.command, ProjectDivergenceAction::KeepTarget);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with(test.text)) << result.error();
    EXPECT_NE(result.error().text().find("技能库操作失败。"), std::string::npos) << result.error();
    EXPECT_EQ(c.tree(), tree);
    EXPECT_EQ(c.w.tables(), tables);
    EXPECT_EQ(c.skill("title"), "alpha");
    EXPECT_EQ(c.hidden(), std::vector<std::string>{});
    // The attempt stays on record as failed, not pending.
    EXPECT_EQ(c.w.text("SELECT status FROM library_operations"), "failed");
  }
}

}  // namespace project_sync_test
}  // namespace
}  // namespace tarnix::testing
