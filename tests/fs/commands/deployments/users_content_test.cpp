// What the library cannot write again is never deleted outright: each
// command that overwrites or removes a placement, run on a copy holding the
// user's edits and entries outside its manifest (.git, node_modules, build
// output, a link), leaves them in place, refuses, or moves them to the
// freedesktop Trash with a .trashinfo naming where they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/deployments/deployments.h"
#include "commands/deployments/link_replaced.h"
#include "commands/deployments/remove.h"
#include "commands/project/project_sync.h"
#include "library/deployments/align.h"
#include "support/deploy_world.h"
#include "support/read_only_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {
namespace users_content_test {

namespace fs = std::filesystem;
namespace deployments = commands::deployments;
namespace project = commands::project;
using records::DeploymentMode;
using records::LinkReplacedAction;

// The tests find this text by exact comparison across the world, so it must differ from what
// skill_files writes. The same goes for kOwnFile and the other files a test creates.
const std::string kEdited = "---\nname: alpha\n---\nedited by the user\n";
const std::string kOwnFile = "the user's own notes\n";

// Where something the user made must be found afterwards.
enum class Where {
  Target,   // still at the target
  Trash,    // in the home trash, recorded as coming from the target
  Visible,  // somewhere in the world outside any hidden working entry
};

struct World {
  World() {
    alpha = w.add_entity("skill-alpha", "alpha", skill_files("alpha"));
    // The last part of beta's path is also `alpha`, so both skills share one directory name and a
    // copy of beta can stand exactly where alpha has to go.
    beta = w.add_entity("skill-beta", ".spaces/ws/alpha", skill_files("beta"));
    codex = w.add_agent("codex", ".codex", /*with_skills_dir=*/true);
  }

  fs::path agent_target() const { return fs::path(codex.skill_dirs.front()) / "alpha"; }
  fs::path project_target() const { return w.project_target("alpha"); }

  // A copy of `record` at `dir` that the user edited and worked in.
  void edited_copy(const records::LibrarySkillRecord& record, const fs::path& dir) {
    // fs::copy does not create missing parents. The edit and the extra entries come after the
    // copy, so it differs from its manifest both in a listed file and in what it holds beyond the
    // list.
    fs::create_directories(dir.parent_path());
    fs::copy(w.library() / record.rel_path, dir, fs::copy_options::recursive);
    write_text(dir / "SKILL.md", kEdited);
    work_in(dir, w.world() / "elsewhere");
  }

  std::unique_ptr<db::DbState> state() {
    // Opened without the create flag, so a wrong path fails instead of giving an empty database.
    auto conn = db::Connection::open((w.world().parent_path() / "tarnix.db").string(),
                                     SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(conn);
    if (!conn) return nullptr;
    // SQLite keeps foreign key enforcement per connection, and by default it is off, so this
    // second connection has to turn it on for itself.
    EXPECT_TRUE(conn->exec("PRAGMA foreign_keys=ON;"));
    return std::make_unique<db::DbState>(std::move(*conn));
  }

  Result<void> deploy(const std::vector<std::string>& instances,
                      const std::vector<std::string>& roots) {
    TARNIX_TRY(auto results, library::deployments::add_library_skill_deployment_inner(
                                 w.conn(), w.library(), alpha.id, instances, roots,
                                 /*replace_conflicts=*/true, {codex}, "v2:device", std::nullopt));
    // The call can succeed as a whole while a target in it failed. The first failed target's error
    // is returned unchanged, so that the refusal tests can check its code; `?` is used for a
    // failure that carries no error.
    for (const auto& result : results) {
      if (!result.success) return Err(result.error.value_or(Error("?")));
    }
    return {};
  }

  DeployWorld w;
  records::LibrarySkillRecord alpha;
  records::LibrarySkillRecord beta;
  records::AgentDetection codex;
};

// The directories below `root` that hold a file `name` with `content`.
std::vector<fs::path> holders(const fs::path& root, const std::string& name,
                              const std::string& content) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code forms end the scan at an unreadable directory instead of throwing. Directory
  // links are not followed, so content that can also be reached through a link is counted once.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_regular_file follows links; the second condition keeps a link to a matching file from
    // counting as another holder.
    if (it->is_regular_file() && !it->is_symlink() && it->path().filename() == name &&
        read_text(it->path()) == content) {
      out.push_back(it->path().parent_path());
    }
  }
  return out;
}

// Checks that `dir` (holding what the user made) is where `where` says.
void expect_at(World& s, const fs::path& target, const fs::path& dir, Where where) {
  switch (where) {
    case Where::Target:
      EXPECT_EQ(dir, target);
      return;
    case Where::Trash: {
      const fs::path files = s.w.trash() / "files";
      // The entry must lie directly in `files`, as something trashed whole. When ASSERT fails it
      // leaves only this helper, and the caller's loop goes on.
      ASSERT_EQ(dir.parent_path(), files) << dir;
      // The info file is named after the trashed entry, not after the target: `files/alpha` goes
      // with `info/alpha.trashinfo`. The two names can differ when the trash already holds one of
      // that name.
      const fs::path info = s.w.trash() / "info" / (dir.filename().string() + ".trashinfo");
      // The line breaks on both sides make the match cover the whole line, so `/x/alpha-2` does
      // not pass for `/x/alpha`.
      EXPECT_NE(read_text(info).find("\nPath=" + target.string() + "\n"), std::string::npos)
          << read_text(info);
      return;
    }
    case Where::Visible:
      // keep_both settles the place itself, so the check is only that the content is not buried in
      // a hidden `.tarnix-` entry.
      EXPECT_EQ(dir.string().find("/.tarnix-"), std::string::npos) << dir;
      return;
  }
}

TEST(UsersContent, EditsAndEntriesOutsideTheManifestSurviveEveryOverwriteAndRemoval) {
  // `arrange` answers the path that trashed content has to be recorded as coming from. Edits and
  // entries are judged apart, since a command may replace SKILL.md and yet keep the rest at the
  // target.
  struct Case {
    const char* name;
    std::function<fs::path(World&)> arrange;  // returns the target
    std::function<Result<void>(World&)> act;
    Where edits;    // the edited SKILL.md (or the user's own file)
    Where entries;  // .git, node_modules, build output and the link
  };
  const Case cases[] = {
      {"Force deploy over another skill's edited agent copy",
       [](World& s) {
         // The agent slot becomes a link to the library, which cannot hold the user's entries, so
         // the directory goes to the trash whole. In the project case below the result is a copy,
         // and the entries stay in it.
         s.edited_copy(s.beta, s.agent_target());
         s.w.add_row("row-beta", s.beta.id, s.agent_target(), DeploymentMode::Copy,
                     s.beta.content_hash, s.codex.instance_id);
         return s.agent_target();
       },
       [](World& s) { return s.deploy({s.codex.instance_id}, {}); }, Where::Trash, Where::Trash},
      {"Force deploy over another skill's edited project copy",
       [](World& s) {
         s.edited_copy(s.beta, s.project_target());
         s.w.add_row("row-beta", s.beta.id, s.project_target(), DeploymentMode::Copy,
                     s.beta.content_hash, std::nullopt, s.w.project().string());
         return s.project_target();
       },
       [](World& s) { return s.deploy({}, {s.w.project().string()}); }, Where::Trash,
       Where::Target},
      {"remove_deployment of an edited copy",
       [](World& s) {
         s.edited_copy(s.alpha, s.agent_target());
         s.w.add_row("row-alpha", s.alpha.id, s.agent_target(), DeploymentMode::Copy,
                     s.alpha.content_hash, s.codex.instance_id);
         return s.agent_target();
       },
       [](World& s) {
         auto state = s.state();
         return deployments::remove_deployment(*state, s.alpha.id, "row-alpha");
       },
       Where::Trash, Where::Trash},
      {"remove_from_library with an edited copy",
       [](World& s) {
         s.edited_copy(s.alpha, s.project_target());
         s.w.add_row("row-alpha", s.alpha.id, s.project_target(), DeploymentMode::Copy,
                     s.alpha.content_hash, std::nullopt, s.w.project().string());
         return s.project_target();
       },
       [](World& s) {
         auto state = s.state();
         return deployments::remove_from_library(*state, s.w.library(), s.alpha.id);
       },
       Where::Trash, Where::Trash},
      {"keep_both on a diverged project copy",
       [](World& s) {
         // The recorded hash matches neither the library nor the copy, so both sides look changed
         // since the row was written. That is the divergence resolve_project_divergence has to
         // settle.
         s.edited_copy(s.alpha, s.project_target());
         s.w.add_row("row-alpha", s.alpha.id, s.project_target(), DeploymentMode::Copy,
                     "an-older-library-hash", std::nullopt, s.w.project().string());
         return s.project_target();
       },
       [](World& s) -> Result<void> {
         auto state = s.state();
         TARNIX_CHECK(project::resolve_project_divergence(*state, s.w.library(), s.alpha.id,
                                                          s.w.project().string(), "keep_both"));
         return {};
       },
       Where::Visible, Where::Visible},
      {"keep_target on a diverged project copy, the library side edited",
       [](World& s) {
         const fs::path entity = s.w.library() / s.alpha.rel_path;
         fs::create_directories(s.project_target().parent_path());
         // Copied before the entity is edited: the project gets the untouched version, and the
         // user's work exists on the library side alone. In the reverse order the edit would be
         // found twice.
         fs::copy(entity, s.project_target(), fs::copy_options::recursive);
         write_text(entity / "SKILL.md", kEdited);
         work_in(entity, s.w.world() / "elsewhere");
         s.w.add_row("row-alpha", s.alpha.id, s.project_target(), DeploymentMode::Copy,
                     "an-older-library-hash", std::nullopt, s.w.project().string());
         // Here the library entity is what gets overwritten, so it plays the target: the trash
         // must name it as the origin, and `.git` and the other entries must still stand in it.
         return entity;
       },
       [](World& s) -> Result<void> {
         auto state = s.state();
         TARNIX_CHECK(project::resolve_project_divergence(*state, s.w.library(), s.alpha.id,
                                                          s.w.project().string(), "keep_target"));
         return {};
       },
       Where::Trash, Where::Target},
      {"use_library on a diverged project copy",
       [](World& s) {
         s.edited_copy(s.alpha, s.project_target());
         // The edited SKILL.md gives way to the library's and goes to the trash, while the entries
         // the library has no version of stay in the project copy.
         s.w.add_row("row-alpha", s.alpha.id, s.project_target(), DeploymentMode::Copy,
                     "an-older-library-hash", std::nullopt, s.w.project().string());
         return s.project_target();
       },
       [](World& s) -> Result<void> {
         auto state = s.state();
         TARNIX_CHECK(project::resolve_project_divergence(*state, s.w.library(), s.alpha.id,
                                                          s.w.project().string(), "use_library"));
         return {};
       },
       Where::Trash, Where::Target},
      {"use_library where the user's directory replaced a link",
       [](World& s) {
         s.edited_copy(s.alpha, s.agent_target());
         // The row says link while a real directory stands there, and that mismatch is the
         // replaced link. Both expectations are Trash, since the directory is moved as one.
         s.w.add_row("row-alpha", s.alpha.id, s.agent_target(), DeploymentMode::Symlink,
                     s.alpha.content_hash, s.codex.instance_id);
         return s.agent_target();
       },
       [](World& s) -> Result<void> {
         auto state = s.state();
         TARNIX_TRY(auto resolved, deployments::resolve_library_link_replaced(
                                       *state, s.w.library(), s.alpha.id, "row-alpha",
                                       LinkReplacedAction::UseLibrary));
         // The answer says where the content went.
         EXPECT_EQ(resolved.preserved_path,
                   std::optional<std::string>((s.w.trash() / "files" / "alpha").string()));
         return {};
       },
       Where::Trash, Where::Trash},
      {"Force deploy over the user's own file",
       [](World& s) {
         // No row records this file, so it is the user's. The last field plays no part: the loop
         // checks a lone file by `edits` and moves on.
         write_text(s.agent_target(), kOwnFile);
         return s.agent_target();
       },
       [](World& s) { return s.deploy({s.codex.instance_id}, {}); }, Where::Trash, Where::Trash},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World s;
    const fs::path target = c.arrange(s);
    // Read before the command runs, since afterwards a link to the skill stands at the target.
    const bool own_file = fs::is_regular_file(target);

    auto done = c.act(s);
    ASSERT_TRUE(done) << done.error();

    // The search starts one level above the world, so that it takes in the trash and the working
    // areas as well.
    const fs::path base = s.w.world().parent_path();
    if (own_file) {
      std::vector<fs::path> files;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(base, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && read_text(it->path()) == kOwnFile) files.push_back(it->path());
      }
      ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
      // The file itself stands where the directory would.
      expect_at(s, target, files.front(), c.edits);
      continue;
    }
    const auto edits = holders(base, "SKILL.md", kEdited);
    ASSERT_EQ(edits.size(), 1u) << "the edited SKILL.md is found once";
    expect_at(s, target, edits.front(), c.edits);
    // `HEAD` identifies the .git directory, and the parent of that is the directory holding the
    // user's entries. worked_in then has to find the whole set there, so a command that moved .git
    // but lost node_modules fails.
    const auto entries = holders(base, "HEAD", "ref: refs/heads/main\n");
    ASSERT_EQ(entries.size(), 1u) << "the .git directory is found once";
    const fs::path holder = entries.front().parent_path();
    EXPECT_EQ(worked_in(holder), kWorkedIn);
    expect_at(s, target, holder, c.entries);
    // The working areas beside the library root stay, empty.
    for (const char* area : {".tarnix-backups", ".tarnix-staging", ".tarnix-snapshots"}) {
      std::error_code ec;
      // fs::remove deletes a directory only when it is empty, and the error for a full one is
      // ignored. Anything left in a working area therefore still shows up in hidden() and fails
      // the check below.
      fs::remove(s.w.world() / area, ec);
    }
    EXPECT_EQ(s.w.hidden(), std::vector<std::string>{});
  }
}

// Every path that disposes of what the library cannot write again checks,
// before anything moves, that a trash takes it now; when none can (a file
// where the trash would be, a trash that cannot be written) the command
// refuses and nothing changes on disk or in the rows.
TEST(UsersContent, WhenNoTrashCanTakeItTheCommandRefusesAndChangesNothing) {
  struct Case {
    const char* name;
    // Arranges the world and answers the place the refusal names.
    std::function<fs::path(World&)> arrange;
    std::function<Result<void>(World&)> act;
  };
  // The mode alone separates two cases: with Copy the directory is an edited deployment, with
  // Symlink it is what replaced a link.
  const auto edited_agent_copy = [](World& s, DeploymentMode mode) {
    s.edited_copy(s.alpha, s.agent_target());
    s.w.add_row("row-alpha", s.alpha.id, s.agent_target(), mode, s.alpha.content_hash,
                s.codex.instance_id);
    return s.agent_target();
  };
  const auto diverged_project_copy = [](World& s) {
    s.edited_copy(s.alpha, s.project_target());
    s.w.add_row("row-alpha", s.alpha.id, s.project_target(), DeploymentMode::Copy,
                "an-older-library-hash", std::nullopt, s.w.project().string());
  };
  const auto divergence = [](const char* action) {
    return [action](World& s) -> Result<void> {
      auto state = s.state();
      TARNIX_CHECK(project::resolve_project_divergence(*state, s.w.library(), s.alpha.id,
                                                       s.w.project().string(), action));
      return {};
    };
  };
  const Case cases[] = {
      {"remove_deployment of an edited copy",
       [&](World& s) { return edited_agent_copy(s, DeploymentMode::Copy); },
       [](World& s) {
         auto state = s.state();
         return deployments::remove_deployment(*state, s.alpha.id, "row-alpha");
       }},
      {"remove_from_library with an edited copy",
       [&](World& s) { return edited_agent_copy(s, DeploymentMode::Copy); },
       [](World& s) {
         auto state = s.state();
         return deployments::remove_from_library(*state, s.w.library(), s.alpha.id);
       }},
      {"use_library where the user's directory replaced a link",
       [&](World& s) { return edited_agent_copy(s, DeploymentMode::Symlink); },
       [](World& s) -> Result<void> {
         auto state = s.state();
         TARNIX_CHECK(deployments::resolve_library_link_replaced(
             *state, s.w.library(), s.alpha.id, "row-alpha", LinkReplacedAction::UseLibrary));
         return {};
       }},
      {"Force deploy over the user's own directory",
       [](World& s) {
         // No row is added, so to the library this directory belongs to the user, although its
         // files began as beta's.
         s.edited_copy(s.beta, s.agent_target());
         return s.agent_target();
       },
       [](World& s) { return s.deploy({s.codex.instance_id}, {}); }},
      {"Force deploy over the user's own file",
       [](World& s) {
         write_text(s.agent_target(), kOwnFile);
         return s.agent_target();
       },
       [](World& s) { return s.deploy({s.codex.instance_id}, {}); }},
      {"Force deploy over a FIFO",
       [](World& s) {
         EXPECT_EQ(::mkfifo(s.agent_target().c_str(), 0600), 0);
         return s.agent_target();
       },
       [](World& s) { return s.deploy({s.codex.instance_id}, {}); }},
      {"Force deploy over another skill's edited project copy",
       [](World& s) {
         s.edited_copy(s.beta, s.project_target());
         s.w.add_row("row-beta", s.beta.id, s.project_target(), DeploymentMode::Copy,
                     s.beta.content_hash, std::nullopt, s.w.project().string());
         return s.project_target();
       },
       [](World& s) { return s.deploy({}, {s.w.project().string()}); }},
      {"use_library on a diverged project copy",
       [&](World& s) {
         diverged_project_copy(s);
         return s.project_target();
       },
       divergence("use_library")},
      {"keep_target on a diverged project copy",
       [&](World& s) {
         diverged_project_copy(s);
         // keep_target overwrites the library side, so the entity is what would need the trash,
         // even though the edits sit in the project copy.
         return s.w.library() / s.alpha.rel_path;
       },
       divergence("keep_target")},
  };
  struct Breakage {
    const char* name;
    // Breaks the trash at `trash`; false when this machine cannot.
    std::function<bool(const fs::path& trash, std::optional<ReadOnlyDirs>& guard)> apply;
  };
  const Breakage breakages[] = {
      {"a file where the trash would be",
       [](const fs::path& trash, std::optional<ReadOnlyDirs>&) {
         write_text(trash, "not a trash\n");
         return true;
       }},
      {"a trash that cannot be written",
       [](const fs::path& trash, std::optional<ReadOnlyDirs>& guard) {
         // Both directories exist before the lock, so the trash looks complete and only refuses
         // writes. A check that merely looked for the directories would pass it and fail later, in
         // the middle of the command.
         fs::create_directories(trash / "files");
         fs::create_directories(trash / "info");
         // The guard lives in the caller's optional, so the trash stays locked after this function
         // returns, for as long as the command runs.
         guard.emplace(std::vector<fs::path>{trash});
         return guard->ok();
       }},
  };
  for (const auto& breakage : breakages) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(breakage.name) + ": " + c.name);
      World s;
      const fs::path original = c.arrange(s);
      // Declared after the world and so destroyed before it: the guard is gone by the time the
      // world is torn down.
      std::optional<ReadOnlyDirs> guard;
      // Skipping leaves the whole test, but the cases with a file in the trash's place come first
      // and have run by then.
      if (!breakage.apply(s.w.trash(), guard)) GTEST_SKIP() << "cannot make a read-only trash";
      // Taken after the trash is broken, so that only the command's own changes can show.
      const std::string tree = s.w.tree();
      const std::string rows = s.w.tables();

      auto done = c.act(s);

      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().code(), ErrorCode::TrashUnavailable) << done.error();
      EXPECT_EQ(s.w.tree(), tree);
      EXPECT_EQ(s.w.tables(), rows);
    }
  }
}

// Force over a regular file, a FIFO or a socket moves it to the Trash, as
// coming from its place, and links the skill there (a link, not a copy).
TEST(UsersContent, ForceOverAFileAFifoOrASocketMovesItToTheTrash) {
  for (const mode_t type : {S_IFREG, S_IFIFO, S_IFSOCK}) {
    SCOPED_TRACE(type == S_IFREG ? "file" : type == S_IFIFO ? "FIFO" : "socket");
    World s;
    fs::create_directories(s.agent_target().parent_path());
    if (type == S_IFREG) {
      write_text(s.agent_target(), kOwnFile);
    } else {
      // mknod makes the socket node directly, with no process bound to it. On Linux neither a FIFO
      // nor a socket needs special privileges here, unlike a device node.
      ASSERT_EQ(::mknod(s.agent_target().c_str(), type | 0600, 0), 0);
    }

    auto done = s.deploy({s.codex.instance_id}, {});

    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(fs::read_symlink(s.agent_target()), s.w.library() / s.alpha.rel_path);
    const std::string at =
        " FROM skill_deployments WHERE target_path = '" + s.agent_target().string() + "'";
    EXPECT_EQ(s.w.text("SELECT mode" + at), std::optional<std::string>("symlink"));
    // An empty reason shows that the link was the mode used from the start, not the outcome of
    // falling back from another.
    EXPECT_EQ(s.w.text("SELECT fallback_reason" + at), std::nullopt);
    struct stat trashed {};
    // lstat examines the entry itself. Matching type bits prove that the node was moved, not
    // replaced by a regular file.
    ASSERT_EQ(::lstat((s.w.trash() / "files" / "alpha").c_str(), &trashed), 0);
    EXPECT_EQ(trashed.st_mode & S_IFMT, type);
    // Only the regular file is read: opening a FIFO without a writer would block, and a socket
    // cannot be opened as a file.
    if (type == S_IFREG) {
      EXPECT_EQ(read_text(s.w.trash() / "files" / "alpha"), kOwnFile);
    }
    expect_at(s, s.agent_target(), s.w.trash() / "files" / "alpha", Where::Trash);
    EXPECT_EQ(s.w.hidden(), std::vector<std::string>{});
  }
}

// Force over a link at the slot: a link no row of the library records is
// the user's (wherever it leads, or nowhere) and goes to the Trash like a
// file, named in the answer; another skill's recorded link is the library's
// and is only deleted.
TEST(UsersContent, ForceOverTheUsersOwnLinkMovesItToTheTrash) {
  struct Case {
    const char* name;
    std::function<fs::path(World&)> link_to;  // the link's target
    bool recorded;                            // another skill's row records it
  };
  const Case cases[] = {
      {"a link to the user's own folder",
       [](World& s) {
         write_text(s.w.world() / "mine" / "alpha" / "SKILL.md", kOwnFile);
         return s.w.world() / "mine" / "alpha";
       },
       false},
      {"a dangling link", [](World& s) { return s.w.world() / "gone"; }, false},
      {"another skill's recorded link", [](World& s) { return s.w.library() / s.beta.rel_path; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World s;
    const fs::path leads_to = c.link_to(s);
    fs::create_directories(s.agent_target().parent_path());
    fs::create_symlink(leads_to, s.agent_target());
    if (c.recorded) {
      s.w.add_row("row-beta", s.beta.id, s.agent_target(), DeploymentMode::Symlink,
                  s.beta.content_hash, s.codex.instance_id);
    }

    // Called directly rather than through World::deploy, which drops the trashed_paths checked
    // below.
    auto results = library::deployments::add_library_skill_deployment_inner(
        s.w.conn(), s.w.library(), s.alpha.id, {s.codex.instance_id}, {},
        /*replace_conflicts=*/true, {s.codex}, "v2:device", std::nullopt);

    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 1u);
    ASSERT_TRUE(results->front().success) << results->front().error.value_or(Error("?"));
    EXPECT_EQ(fs::read_symlink(s.agent_target()), s.w.library() / s.alpha.rel_path);
    const fs::path trashed = s.w.trash() / "files" / "alpha";
    if (c.recorded) {
      // symlink_status sees a dangling link too, where a plain exists would follow it and report
      // nothing there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(trashed)));
      EXPECT_EQ(results->front().trashed_paths, std::vector<std::string>{});
    } else {
      ASSERT_TRUE(fs::is_symlink(trashed));
      // The trashed link still has its old destination, so the link itself was moved and not the
      // folder behind it.
      EXPECT_EQ(fs::read_symlink(trashed), leads_to);
      expect_at(s, s.agent_target(), trashed, Where::Trash);
      EXPECT_EQ(results->front().trashed_paths, std::vector<std::string>{trashed.string()});
      // The conversion to JSON is checked as well, because the key there is `trashedPaths`,
      // spelled differently from the field.
      json::Json answer = results->front();
      EXPECT_EQ(answer.at("trashedPaths"), json::Json::array({trashed.string()}));
    }
    EXPECT_EQ(s.w.hidden(), std::vector<std::string>{});
  }
}

}  // namespace users_content_test
}  // namespace
}  // namespace tarnix::testing
