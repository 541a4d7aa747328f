// Deployment health in the refreshing library view: what each kind of
// damage at a target derives, what heals itself, and that a heal which fails
// at any file-system step leaves the disk and the records as they were.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "content/manifest.h"
#include "content/manifest_store.h"
#include "library/view/view.h"
#include "support/failing_fs.h"
#include "support/fake_clock.h"
#include "support/view_world.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace view = library::view;
using library::store::LibrarySkillView;
using records::DeploymentStatus;

// Checks the refreshing build of the library view. A test makes a world with library skills and
// their link or copy deployments, changes files behind its back, runs refresh() and compares the
// returned views, the database rows and the tree on disk with what they were. Some damage is only
// reported, some is healed by the refresh itself, and for_every_failing_step() repeats a heal with
// one file-system change after another failing. refresh() records a test failure and returns an
// empty list if the build fails, so a failed heal must not fail the build.
std::vector<LibrarySkillView> refresh(LibraryWorld& w,
                                      fs_seam::FileSystem& filesystem = fs_seam::real_fs()) {
  auto views =
      view::build_library_views(w.conn, w.root, std::nullopt, std::nullopt, true, filesystem);
  EXPECT_TRUE(views) << views.error();
  return views ? std::move(*views) : std::vector<LibrarySkillView>{};
}

// The pointer leads into `views`, so that list must outlive its use. Returns null when no view
// lists the deployment, which is also how a removed row would appear.
const DeploymentRecord* listed(const std::vector<LibrarySkillView>& views, const std::string& id) {
  for (const auto& view : views) {
    for (const auto& d : view.deployments) {
      if (d.id == id) return &d;
    }
  }
  return nullptr;
}

// The columns a failed heal must leave alone (health, last error and the
// check times are the refresh's own write-back).
constexpr const char* kStableRows =
    "SELECT id, library_skill_id, target_path, scope, agent_instance_id, tool_type, project_root, "
    "mode, deployed_hash, fallback_reason, created_at FROM skill_deployments ORDER BY id";
// Whole rows, content hash included: a failed heal of a deployment has no reason to change
// anything about the skill itself.
constexpr const char* kEntityRows = "SELECT * FROM library_skills ORDER BY id";

// What a user keeps in a copy beside its skill files, none of it content
// that a manifest lists: version control, dependencies, build output and a
// link out of the tree.
void work_in(const fs::path& copy, const fs::path& elsewhere) {
  write_text(copy / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_text(copy / "scripts" / "node_modules" / "dep" / "index.js", "dep\n");
  write_text(copy / "build" / "out.txt", "built\n");
  // Does nothing if the directory is already there, so work_in can run twice with the same
  // `elsewhere`: once on the real copy and once on the scratch copy that gives the expected
  // result.
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, copy / "shared");
}

// The library's entity with the user's own entries of work_in beside it.
std::string expected_worked_in_copy(const fs::path& entity, const fs::path& scratch,
                                    const fs::path& elsewhere) {
  // Builds the expected tree from the library's current files, so it must be called after the
  // library was edited. The scratch directory is removed again so that it does not show up in
  // later looks at the world's base directory.
  fs::copy(entity, scratch, fs::copy_options::recursive);
  work_in(scratch, elsewhere);
  std::string snapshot = tree_snapshot(scratch);
  fs::remove_all(scratch);
  return snapshot;
}

// `damage` deploys the skill, spoils the target and returns the record as it was when deployed, so
// the test can compare the refreshed row with the original one.
struct DamageCase {
  std::string name;
  std::function<DeploymentRecord(LibraryWorld&, const LibrarySkillRecord&)> damage;
  std::string status;
  std::string error_prefix;  // of the stored last error; "" for none
};

TEST(LibraryViewHealth, EachKindOfDamageDerivesItsStatusAndIsLeftAlone) {
  const std::vector<DamageCase> cases = {
      {"intact-link",
       [](LibraryWorld& w, const LibrarySkillRecord& e) { return w.add_link(e, w.agents, e.id); },
       "ok", ""},
      {"link-elsewhere",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_link(e, w.agents, e.id);
         fs::remove(d.target_path);
         // The directory exists but holds no SKILL.md. That is what separates this case from a
         // link to another tool's skill below: the slot leads to something, but not to a skill.
         fs::create_directories(w.base() / "elsewhere");
         fs::create_symlink(w.base() / "elsewhere", d.target_path);
         return d;
       },
       "link_broken", ""},
      {"link-dangling",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_link(e, w.agents, e.id);
         fs::remove(d.target_path);
         fs::create_symlink(w.base() / "nothing-here", d.target_path);
         return d;
       },
       "link_broken", ""},
      // Another skills tool re-pointed the slot at a skill folder of its
      // own: the slot works, so the placement was replaced, not broken.
      {"link-to-another-tools-skill",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_link(e, w.agents, e.id);
         const auto theirs = w.base() / ".otherstore" / e.id;
         write_text(theirs / "SKILL.md", "---\nname: theirs\n---\n");
         fs::remove(d.target_path);
         fs::create_directory_symlink(theirs, d.target_path);
         return d;
       },
       "link_replaced", ""},
      {"link-through-a-link-to-another-tools-skill",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_link(e, w.agents, e.id);
         const auto theirs = w.base() / ".otherstore2" / e.id;
         write_text(theirs / "SKILL.md", "---\nname: theirs\n---\n");
         // Two links in a row: the slot points at `hop`, and `hop` at the skill folder. The result
         // must be the same as for a direct link, so the target is judged where the chain ends.
         fs::create_directory_symlink(theirs, w.base() / "hop");
         fs::remove(d.target_path);
         fs::create_directory_symlink(w.base() / "hop", d.target_path);
         return d;
       },
       "link_replaced", ""},
      {"link-to-a-folder-whose-skill-md-is-a-folder",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_link(e, w.agents, e.id);
         const auto theirs = w.base() / ".otherstore3" / e.id;
         // SKILL.md exists by name but is a directory, so testing for mere existence would wrongly
         // report a working skill here.
         fs::create_directories(theirs / "SKILL.md");
         fs::remove(d.target_path);
         fs::create_directory_symlink(theirs, d.target_path);
         return d;
       },
       "link_broken", ""},
      {"link-to-a-skill-md-file",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_link(e, w.agents, e.id);
         const auto theirs = w.base() / ".otherstore4" / e.id;
         write_text(theirs / "SKILL.md", "---\nname: theirs\n---\n");
         fs::remove(d.target_path);
         // The link leads to the SKILL.md file itself and not to the folder around it, so the slot
         // is no skill folder although a valid skill lies right there.
         fs::create_symlink(theirs / "SKILL.md", d.target_path);
         return d;
       },
       "link_broken", ""},
      // A skill folder of the library itself is no other tool's: another
      // entity there is left to the scan, which moves the placement.
      {"link-to-another-library-skill",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_link(e, w.agents, e.id);
         write_text(w.root / (e.id + "-v2") / "SKILL.md", "---\nname: newer\n---\n");
         fs::remove(d.target_path);
         fs::create_directory_symlink(w.root / (e.id + "-v2"), d.target_path);
         return d;
       },
       "link_broken", ""},
      {"link-replaced-by-dir",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_link(e, w.agents, e.id);
         // A real directory now stands where the link was. It belongs to the user, so the refresh
         // reports it and must not put the link back.
         fs::remove(d.target_path);
         write_text(fs::path(d.target_path) / "SKILL.md", "user's own\n");
         return d;
       },
       "link_replaced", ""},
      {"link-replaced-by-file",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_link(e, w.agents, e.id);
         fs::remove(d.target_path);
         write_text(d.target_path, "a file\n");
         return d;
       },
       "link_replaced", ""},
      {"copy-edited",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_copy(e, w.agents, e.id, DeploymentScope::AgentGlobal);
         w.edit(d.target_path, "edited in the agent\n");
         return d;
       },
       "locally_modified", ""},
      {"copy-and-library-edited",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_copy(e, w.agents, e.id, DeploymentScope::AgentGlobal);
         w.edit(d.target_path, "edited in the agent\n");
         // Both sides differ from the deployed state and from each other. With the copy alone
         // edited the status is locally_modified, as in the case before.
         w.edit(w.root / e.rel_path, "edited in the library, differently\n");
         return d;
       },
       "diverged", ""},
      {"agent-copy-deleted",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         auto d = w.add_copy(e, w.agents, e.id, DeploymentScope::AgentGlobal);
         // The row of an agent's copy stays and reports the loss. A copy deleted from a project
         // that still exists loses its row instead, which a separate test covers.
         fs::remove_all(d.target_path);
         return d;
       },
       "target_missing", "技能目录已不存在，可能已被删除或移动。"},
      {"link-lost-with-its-skills-dir",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         const auto dir = w.base() / "uninstalled-agent" / "skills";
         fs::create_directories(dir);
         auto d = w.add_link(e, dir, e.id);
         // The whole skills directory is gone, not just the link. A lost link is normally put
         // back, but here that would mean recreating the directory of an agent that is no longer
         // installed.
         fs::remove_all(dir);
         return d;
       },
       "target_missing", ""},
      {"project-gone",
       [](LibraryWorld& w, const LibrarySkillRecord& e) {
         const auto skills = w.base() / "old-project" / ".agents" / "skills";
         auto d = w.add_copy(e, skills, e.id, DeploymentScope::Project);
         // The project itself has disappeared, so the row is kept with an error, unlike that of a
         // copy deleted inside a living project.
         fs::remove_all(w.base() / "old-project");
         return d;
       },
       "target_missing", "技能目录已不存在，可能已被删除或移动。"},
  };

  LibraryWorld w;
  std::vector<DeploymentRecord> deployments;
  std::vector<std::string> targets_before;
  for (const auto& c : cases) {
    // All cases share one world and one refresh. Each skill is named after its case, so their
    // targets do not collide.
    const auto entity = w.add_entity(c.name, c.name);
    deployments.push_back(c.damage(w, entity));
  }
  // Taken after all the damage is done and before the refresh, so any difference later is the
  // refresh's doing.
  for (const auto& d : deployments) targets_before.push_back(tree_snapshot(d.target_path));

  const auto views = refresh(w);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const DeploymentRecord* d = listed(views, deployments[i].id);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->health_status.as_str(), cases[i].status);
    EXPECT_EQ(d->deployed_hash, deployments[i].deployed_hash);
    // The stored health reads as status, last error and a line end, with ∅ for no error:
    // "link_broken|∅|" for a broken link. Cases with an error text are checked by its beginning,
    // the others in full.
    const auto stored = w.health(deployments[i].id);
    EXPECT_TRUE(stored.starts_with(cases[i].status + "|" + cases[i].error_prefix)) << stored;
    if (cases[i].error_prefix.empty()) {
      EXPECT_EQ(stored, cases[i].status + "|∅|\n");
    }
    EXPECT_EQ(tree_snapshot(deployments[i].target_path), targets_before[i]) << "healed or touched";
  }
  // Checked apart from the target's snapshot, because a recreated but empty skills directory would
  // not change what is found at the link's own path.
  EXPECT_FALSE(fs::exists(w.base() / "uninstalled-agent" / "skills")) << "a skills dir was made";
  EXPECT_TRUE(hidden_working_entries(w.base()).empty());
}

TEST(LibraryViewHealth, ALargeLibraryGivesEachEntityItsOwnContentAndHealth) {
  // Enough entities that the refresh checks them on several threads.
  constexpr int kEntities = 160;
  // What was made and what is expected of it: the skill and link as first recorded, the status the
  // refresh should derive, and whether the library's files were edited.
  struct Made {
    LibrarySkillRecord entity;
    DeploymentRecord link;
    std::string status;
    bool edited = false;
  };
  LibraryWorld w;
  fs::create_directories(w.base() / "elsewhere");
  std::vector<Made> made;
  for (int i = 0; i < kEntities; ++i) {
    // Adding 1000 gives the names equal length, from e-1000 to e-1159, and no name is the
    // beginning of another.
    const std::string name = "e-" + std::to_string(1000 + i);
    Made m;
    m.entity = w.add_entity(name, name, "Skill " + name);
    m.link = w.add_link(m.entity, w.agents, name);
    m.status = "ok";
    // Spreads the 160 skills evenly, 40 to each kind. Neighbours differ in what is expected of
    // them, so a result that lands on the wrong skill would be noticed.
    switch (i % 4) {
      case 1:  // the library's files changed: the record takes the new content
        w.edit(w.root / name, "second version of " + name + "\n");
        m.edited = true;
        break;
      case 2:  // the link replaced by the user's own directory
        fs::remove(m.link.target_path);
        write_text(fs::path(m.link.target_path) / "SKILL.md", "user's own\n");
        m.status = "link_replaced";
        break;
      case 3:  // the link re-pointed elsewhere
        fs::remove(m.link.target_path);
        fs::create_symlink(w.base() / "elsewhere", m.link.target_path);
        m.status = "link_broken";
        break;
      default:
        break;
    }
    made.push_back(std::move(m));
  }

  const auto views = refresh(w);
  ASSERT_EQ(views.size(), made.size());
  for (const Made& m : made) {
    SCOPED_TRACE(m.entity.id);
    // Looked up by id, so the test does not depend on the order in which the views come back.
    const auto view = std::find_if(views.begin(), views.end(), [&](const LibrarySkillView& v) {
      return v.record.id == m.entity.id;
    });
    ASSERT_NE(view, views.end());
    // Computed here straight from the skill's own folder, as the value that both the view and the
    // database row must match.
    const auto manifest = content::build_manifest(w.root / m.entity.rel_path);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(view->record.content_hash, manifest->content_hash);
    // The hash must differ from the first one for the edited skills and must be the same for the
    // others, so one line checks both directions.
    EXPECT_EQ(view->record.content_hash != m.entity.content_hash, m.edited);
    EXPECT_EQ(w.dump("SELECT content_hash FROM library_skills WHERE id = '" + m.entity.id + "'"),
              manifest->content_hash + "|\n");
    ASSERT_EQ(view->deployments.size(), 1u);
    EXPECT_EQ(view->deployments[0].id, m.link.id);
    EXPECT_EQ(view->deployments[0].health_status.as_str(), m.status);
    EXPECT_EQ(w.health(m.link.id), m.status + "|∅|\n");
  }
}

TEST(LibraryViewHealth, BehindCopiesAndLostLinksHealThemselves) {
  LibraryWorld w;
  const auto entity = w.add_entity("e", "e");
  const auto agent_copy = w.add_copy(entity, w.agents, "e-copy", DeploymentScope::AgentGlobal);
  const auto project_copy =
      w.add_copy(entity, w.project / ".agents" / "skills", "e", DeploymentScope::Project);
  const auto link = w.add_link(entity, w.agents, "e-link");
  // Only the link goes; the agent's skills directory stays, and that is what allows the refresh to
  // put the link back.
  fs::remove(link.target_path);
  // Only the project copy gets entries of the user's own. The agent copy can therefore be compared
  // with the library tree directly, the project copy only with the combined tree.
  work_in(project_copy.target_path, w.base() / "elsewhere");
  // Edited after both copies were made: they still match what was deployed while the library has
  // moved on, which is what makes them behind and not modified.
  w.edit(w.root / "e", "the library moved on to a second version\n");

  const auto views = refresh(w);
  ASSERT_EQ(views.size(), 1u);
  const std::string library_hash = views[0].record.content_hash;
  EXPECT_NE(library_hash, entity.content_hash);
  EXPECT_EQ(tree_snapshot(agent_copy.target_path), tree_snapshot(w.root / "e"));
  // The project copy keeps what the user had beside the skill's files.
  EXPECT_EQ(tree_snapshot(project_copy.target_path),
            expected_worked_in_copy(w.root / "e", w.base() / "scratch", w.base() / "elsewhere"));
  for (const auto& d : {agent_copy, project_copy}) {
    SCOPED_TRACE(d.target_path);
    const DeploymentRecord* listed_copy = listed(views, d.id);
    ASSERT_NE(listed_copy, nullptr);
    EXPECT_EQ(listed_copy->health_status, records::DeploymentStatus::Ok);
    // The heal has to move the deployed hash along with the files. If it kept the old one, the
    // healed copy would look locally modified at the next refresh.
    EXPECT_EQ(listed_copy->deployed_hash, library_hash);
    EXPECT_EQ(w.dump("SELECT health_status, deployed_hash, last_error FROM skill_deployments "
                     "WHERE id = '" +
                     d.id + "'"),
              "ok|" + library_hash + "|∅|\n");
  }
  EXPECT_EQ(fs::read_symlink(link.target_path), w.root / "e");
  EXPECT_EQ(listed(views, link.id)->health_status, records::DeploymentStatus::Ok);
  // The restored link's row takes the library's new hash as well, and its mode stays symlink.
  EXPECT_EQ(w.dump("SELECT health_status, deployed_hash, mode FROM skill_deployments WHERE id = '" +
                   link.id + "'"),
            "ok|" + library_hash + "|symlink|\n");
  EXPECT_TRUE(hidden_working_entries(w.base()).empty());

  // Healed: a second refresh finds everything in order and changes nothing.
  const auto snapshot = tree_snapshot(w.base() / "agent");
  for (const auto& view : refresh(w)) {
    for (const auto& d : view.deployments) EXPECT_EQ(d.health_status.as_str(), "ok") << d.id;
  }
  EXPECT_EQ(tree_snapshot(w.base() / "agent"), snapshot);
}

TEST(LibraryViewHealth, ABehindCopyThatTurnedIntoALinkIsNotOverwritten) {
  LibraryWorld w;
  const auto entity = w.add_entity("e", "e");
  const auto copy = w.add_copy(entity, w.agents, "e", DeploymentScope::AgentGlobal);
  // Same content as deployed, but reached through a link now.
  fs::rename(copy.target_path, w.base() / "moved-copy");
  fs::create_symlink(w.base() / "moved-copy", copy.target_path);
  w.edit(w.root / "e", "the library moved on to a second version\n");
  const auto moved_before = tree_snapshot(w.base() / "moved-copy");

  const auto views = refresh(w);
  // Behind, but not healed: the record describes a copy, and writing through the link would change
  // a directory that the deployment does not own. The stored error says why, and the snapshot
  // shows the moved directory untouched.
  EXPECT_EQ(listed(views, copy.id)->health_status.as_str(), "behind");
  EXPECT_EQ(w.health(copy.id), "behind|目标是外部链接，部署记录未授权替换|\n");
  EXPECT_TRUE(fs::is_symlink(copy.target_path));
  EXPECT_EQ(tree_snapshot(w.base() / "moved-copy"), moved_before);
}

TEST(LibraryViewHealth, AProjectCopyDeletedFromALiveProjectLosesItsRow) {
  LibraryWorld w;
  const auto entity = w.add_entity("e", "e");
  const auto copy =
      w.add_copy(entity, w.project / ".agents" / "skills", "e", DeploymentScope::Project);
  // A second deployment of the same skill, to show that only the row of the deleted copy goes.
  const auto kept = w.add_copy(entity, w.agents, "e", DeploymentScope::AgentGlobal);
  // Deletes the copy and leaves the project directory standing. A live project without the copy
  // means the user removed it, so the row is dropped instead of being reported as missing.
  fs::remove_all(copy.target_path);

  const auto views = refresh(w);
  ASSERT_EQ(views.size(), 1u);
  ASSERT_EQ(views[0].deployments.size(), 1u);
  EXPECT_EQ(views[0].deployments[0].id, kept.id);
  EXPECT_EQ(w.count("SELECT count(*) FROM skill_deployments WHERE id = '" + copy.id + "'"), 0);
  EXPECT_TRUE(fs::is_directory(w.project));
}

TEST(LibraryViewHealth, ARefreshWritesOnlyTheRowsWhoseHealthChanged) {
  LibraryWorld w;
  const auto entity = w.add_entity("e", "e");
  const auto intact = w.add_link(entity, w.agents, "e-intact");
  const auto damaged = w.add_link(entity, w.agents, "e-damaged");
  const auto copy = w.add_copy(entity, w.agents, "e-copy", DeploymentScope::AgentGlobal);
  constexpr const char* kOld = "2000-01-01 00:00:00";
  // Sets both times of each row to a date long past, so that any later write by the refresh stands
  // out as a changed time.
  auto stamp_all = [&] {
    ASSERT_TRUE(w.conn.exec(std::string("UPDATE skill_deployments SET last_checked_at = '") + kOld +
                            "', updated_at = '" + kOld + "'"));
  };
  auto stamps = [&](const DeploymentRecord& d) {
    return w.dump(
        "SELECT health_status, last_checked_at, updated_at FROM skill_deployments "
        "WHERE id = '" +
        d.id + "'");
  };
  const std::string untouched = std::string("ok|") + kOld + "|" + kOld + "|\n";
  stamp_all();
  // Damages one link of three, so the other two rows show whether the refresh writes more than it
  // has to.
  fs::remove(damaged.target_path);
  fs::create_directories(w.base() / "elsewhere");
  fs::create_symlink(w.base() / "elsewhere", damaged.target_path);

  refresh(w);
  EXPECT_EQ(stamps(intact), untouched);
  EXPECT_EQ(stamps(copy), untouched);
  const std::string after_change = stamps(damaged);
  EXPECT_TRUE(after_change.starts_with("link_broken|")) << after_change;
  // Searching the whole line for the old date covers both columns: neither the check time nor the
  // update time may still hold it.
  EXPECT_EQ(after_change.find(kOld), std::string::npos) << after_change;

  // Still broken: nothing new to write.
  stamp_all();
  refresh(w);
  EXPECT_EQ(stamps(damaged), std::string("link_broken|") + kOld + "|" + kOld + "|\n");
  EXPECT_EQ(stamps(intact), untouched);
}

// A user's change to a file of a directory, made so that as many of the
// file's status values as can be kept stay as they were.
// A change of the execute bits alone is in the manifest but not in the
// content hash (`content` false): the refresh keeps the hash, and the
// manifest read after it shows the new bits.
struct EditCase {
  std::string name;
  // Receives the directory to change, which is the library's own folder in one test and a deployed
  // copy in the other.
  std::function<void(const fs::path& dir)> edit;
  bool content = true;
};

void set_times_back(const fs::path& file, const struct stat& before) {
  // Restores the access and modification times. The inode's change time cannot be set this way and
  // moves to the present, so it remains as a trace of the edit.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Built once at the first call and shared by both tests, so the returned reference stays valid for
// the whole run.
const std::vector<EditCase>& edit_cases() {
  static const std::vector<EditCase> cases = {
      {"same size, modification time set back",
       [](const fs::path& dir) {
         const fs::path file = dir / "notes.txt";
         struct stat before {};
         ASSERT_EQ(::stat(file.c_str(), &before), 0);
         std::string text = read_text(file);
         // Swaps the first letter so that the content is sure to change while the size stays
         // equal: an 'f' becomes 'F', anything else becomes 'f'. Size and modification time then
         // both look untouched.
         text[0] = text[0] == 'f' ? 'F' : 'f';
         write_text(file, text);
         set_times_back(file, before);
       }},
      {"a new file", [](const fs::path& dir) { write_text(dir / "added.txt", "new\n"); }},
      {"a removed file", [](const fs::path& dir) { fs::remove(dir / "notes.txt"); }},
      {"made executable",
       [](const fs::path& dir) {
         fs::permissions(dir / "notes.txt", fs::perms::owner_exec, fs::perm_options::add);
       },
       false},
  };
  return cases;
}

// Each refresh runs as a new process would: nothing in memory, the manifest
// store file read afresh; the files were written long before (the calendar
// an hour ahead), so that the store vouches for every unchanged one.
class RefreshAfterEdit : public ::testing::Test {
 protected:
  void SetUp() override { new_process(); }
  void TearDown() override {
    // Detaches the store file before its directory is deleted with the fixture, and then empties
    // the memory cache, so later tests inherit neither.
    content::manifest_store::use_file({});
    content::clear_manifest_cache();
  }
  void new_process() {
    // Drops what is in memory and then attaches the same file again. What the next refresh knows
    // about earlier manifests can therefore come only from the file.
    content::clear_manifest_cache();
    content::manifest_store::use_file(store.path() / "manifests.db");
  }
  TempDir store;
  UseClock clock{std::make_shared<FakeClock>()};
};

TEST_F(RefreshAfterEdit, EveryEditOfALibrarySkillIsSeenByTheNextRefresh) {
  for (const EditCase& c : edit_cases()) {
    SCOPED_TRACE(c.name);
    LibraryWorld w;
    const auto entity = w.add_entity("e", "e");
    // The first refresh runs with nothing recorded for this world. The second, after
    // new_process(), must give the same hash for unchanged files before the edit is made, so a
    // later difference is due to the edit.
    auto first = refresh(w);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].record.content_hash, entity.content_hash);
    new_process();
    EXPECT_EQ(refresh(w)[0].record.content_hash, entity.content_hash);

    c.edit(w.root / entity.rel_path);
    // The store now holds a manifest from before the edit. The refresh has to notice that the file
    // changed and must not answer from the old entry.
    new_process();
    const auto after = refresh(w);
    ASSERT_EQ(after.size(), 1u);
    new_process();
    // Built after another new_process(), so it cannot reuse the manifest the refresh left in
    // memory.
    auto rebuilt = content::build_manifest(w.root / entity.rel_path);
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    EXPECT_EQ(after[0].record.content_hash, rebuilt->content_hash);
    if (c.content) {
      EXPECT_NE(after[0].record.content_hash, entity.content_hash);
    } else {
      // The content hash does not include the execute bit, so this is looked up in the manifest
      // itself. It relies on notes.txt being the last file listed.
      EXPECT_TRUE(rebuilt->files.back().executable);
    }
  }
}

TEST_F(RefreshAfterEdit, EveryEditOfACopyIsSeenByTheNextRefresh) {
  for (const EditCase& c : edit_cases()) {
    SCOPED_TRACE(c.name);
    LibraryWorld w;
    const auto entity = w.add_entity("e", "e");
    const auto copy = w.add_copy(entity, w.agents, "e-copy", DeploymentScope::AgentGlobal);
    // The list returned by refresh() is a temporary that lives to the end of the statement, long
    // enough for the pointer from listed(). Further down the list is kept in a variable because
    // the pointer is used in several statements.
    ASSERT_EQ(listed(refresh(w), copy.id)->health_status, DeploymentStatus::Ok);
    new_process();
    ASSERT_EQ(listed(refresh(w), copy.id)->health_status, DeploymentStatus::Ok);

    c.edit(fs::path(copy.target_path));
    new_process();
    const auto after = refresh(w);
    const DeploymentRecord* found = listed(after, copy.id);
    ASSERT_NE(found, nullptr);
    // Health is decided by the content hash, so an edited, added or removed file makes the copy
    // locally modified, while a new execute bit alone leaves it ok.
    EXPECT_EQ(found->health_status,
              c.content ? DeploymentStatus::LocallyModified : DeploymentStatus::Ok);
    if (!c.content) {
      new_process();
      auto rebuilt = content::build_manifest(fs::path(copy.target_path));
      ASSERT_TRUE(rebuilt) << rebuilt.error();
      EXPECT_TRUE(rebuilt->files.back().executable);
    }
  }
}

// Runs `scenario` in a fresh world with the Nth file-system change failing,
// for N = 1, 2, ... until a run makes fewer changes, and hands each run's
// outcome to `check` (injected = whether the failure happened).
void for_every_failing_step(const std::function<DeploymentRecord(LibraryWorld&)>& scenario,
                            const std::function<void(LibraryWorld&, const DeploymentRecord&,
                                                     bool injected, const std::string& tree_before,
                                                     const std::string& rows_before)>& check) {
  // A new world for each n, because a failed or completed heal would change the starting point of
  // the next run.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failing change " + std::to_string(n));
    LibraryWorld w;
    const DeploymentRecord d = scenario(w);
    // Recorded after the scenario has done its damage: "as before" means the damaged state, not
    // the intact one.
    const std::string tree_before = tree_snapshot(w.base());
    const std::string rows_before = w.dump(kStableRows) + w.dump(kEntityRows);
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    // refresh() itself expects the build to succeed, so each round also checks that a heal that
    // fails does not bring down the whole view.
    refresh(w, failing);
    // Called before the loop decides to end, so `check` also sees the last run, in which nothing
    // failed.
    check(w, d, failing.injected(), tree_before, rows_before);
    if (!failing.injected()) {
      // If already the first change was not reached, the heal did nothing and the whole series
      // would prove nothing.
      EXPECT_GT(n, 1u) << "the heal made no change at all";
      return;
    }
    // An upper bound, so that a heal that keeps making changes ends the test instead of looping
    // on.
    ASSERT_LT(n, 50u);
  }
}

TEST(LibraryViewHealth, AFailingBehindCopyHealLeavesDiskAndRecordsAsTheyWere) {
  for_every_failing_step(
      [](LibraryWorld& w) {
        auto entity = w.add_entity("e", "e");
        auto copy = w.add_copy(entity, w.agents, "e", DeploymentScope::AgentGlobal);
        work_in(copy.target_path, w.base() / "elsewhere");
        w.edit(w.root / "e", "the library moved on to a second version\n");
        // Brings the skill's row up to the edited content beforehand. Otherwise the refresh under
        // test would write the new hash itself, and the comparison of the skill rows before and
        // after would fail for a reason unrelated to the heal.
        auto refreshed = library::view::refresh_library_content(w.conn, w.root, entity);
        EXPECT_TRUE(refreshed) << refreshed.error();
        return copy;
      },
      [](LibraryWorld& w, const DeploymentRecord& copy, bool injected,
         const std::string& tree_before, const std::string& rows_before) {
        const std::string health = w.health(copy.id);
        // The heal can succeed although a change failed, namely when the failure came after the
        // new copy was in place. The complete new tree is then required, and the one leftover
        // allowed is a backup of the old copy, and only if a failure was injected.
        if (health.starts_with("ok|")) {
          // Healed, the user's own entries carried over; at most the discard
          // of the old copy failed and left it.
          EXPECT_EQ(
              tree_snapshot(copy.target_path),
              expected_worked_in_copy(w.root / "e", w.base() / "scratch", w.base() / "elsewhere"));
          for (const auto& entry : hidden_working_entries(w.base())) {
            EXPECT_TRUE(injected && entry.starts_with("agent/skills/.tarnix-copy-backup-"))
                << entry;
          }
          return;
        }
        // Reaching this point means the copy was not healed, which is acceptable only if a change
        // was made to fail.
        ASSERT_TRUE(injected) << health;
        EXPECT_TRUE(health.starts_with("behind|")) << health;
        EXPECT_NE(health.find("injected failure"), std::string::npos) << health;
        // The snapshot covers the whole base directory, so it would reveal a half-written copy,
        // lost user entries or a leftover working directory.
        EXPECT_EQ(tree_snapshot(w.base()), tree_before);
        EXPECT_EQ(w.dump(kStableRows) + w.dump(kEntityRows), rows_before);
        EXPECT_TRUE(hidden_working_entries(w.base()).empty());
      });
}

TEST(LibraryViewHealth, AFailingLinkHealLeavesDiskAndRecordsAsTheyWere) {
  for_every_failing_step(
      [](LibraryWorld& w) {
        auto entity = w.add_entity("e", "e");
        auto link = w.add_link(entity, w.agents, "e");
        // Removes the link alone and keeps its parent directory, the condition under which the
        // refresh restores a link.
        fs::remove(link.target_path);
        return link;
      },
      [](LibraryWorld& w, const DeploymentRecord& link, bool injected,
         const std::string& tree_before, const std::string& rows_before) {
        const std::string health = w.health(link.id);
        // Stricter than for copies: restoring a link leaves no old version to discard afterwards,
        // so a run with a failure must end unhealed and the success branch is reserved for the
        // undisturbed one.
        if (!injected) {
          EXPECT_EQ(health, "ok|∅|\n");
          EXPECT_EQ(fs::read_symlink(link.target_path), w.root / "e");
          return;
        }
        EXPECT_TRUE(health.starts_with("target_missing|")) << health;
        EXPECT_NE(health.find("injected failure"), std::string::npos) << health;
        EXPECT_EQ(tree_snapshot(w.base()), tree_before);
        EXPECT_EQ(w.dump(kStableRows) + w.dump(kEntityRows), rows_before);
        EXPECT_TRUE(hidden_working_entries(w.base()).empty());
      });
}

TEST(LibraryViewHealth, ALinkWhoseRowCannotBeUpdatedIsTakenAwayAgain) {
  LibraryWorld w;
  const auto entity = w.add_entity("e", "e");
  const auto link = w.add_link(entity, w.agents, "e");
  fs::remove(link.target_path);
  // The trigger aborts any update that sets the mode column and lets other updates through. The
  // heal can therefore create the link but not record it, while the refresh can still store the
  // health and the error.
  ASSERT_TRUE(
      w.conn.exec("CREATE TRIGGER frozen_mode BEFORE UPDATE OF mode ON skill_deployments "
                  "BEGIN SELECT RAISE(ABORT, 'mode is frozen'); END"));

  const auto views = refresh(w);
  EXPECT_EQ(listed(views, link.id)->health_status.as_str(), "target_missing");
  // Asks about the link itself without following it, so a link left at the target would be found
  // even if it led nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link.target_path)));
  // The refusal came from the database, so the stored error is the general library failure message
  // and not a file-system one.
  EXPECT_NE(w.health(link.id).find("技能库操作失败。"), std::string::npos) << w.health(link.id);
}

}  // namespace
}  // namespace tarnix::testing
