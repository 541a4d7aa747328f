// The space upload placement on real directories, links and a real
// database: every outcome through the dispatcher, the cloud fields, the
// refusals, and a failure at every file change of a retiring landing and of
// an overwrite.
#include "commands/spaces/upload_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/library_root.h"
#include "support/failing_fs.h"
#include "support/failure.h"
#include "support/sql_rows.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace spaces = commands::spaces;
using json::Json;

// Checks where resolve_space_upload_target puts skill e1 for a workspace, what it answers and what
// it leaves on disk and in the database. Each world pairs a fresh library root with a real
// database; tests fill it with records and directories, take a snapshot of both, run the command
// and compare. The outcome tests go through the dispatcher, while the failure test calls the
// function directly so that it can pass a file system that fails at a chosen change. Snapshots
// have to be taken after the setup and before the command.
const char* const kNewBody = "---\nname: Alpha\n---\nnew\n";
// Both bodies carry the same name, so the skills differ in content alone. The new one belongs to
// the skill being uploaded, the old one to what already stands at the target.
const char* const kOldBody = "---\nname: Alpha\n---\nold\n";
const std::string kTargetRel = ".spaces/w1/alpha";

// A library root with a real database, both fresh.
struct UploadTargetWorld {
  // Only the temporary directory is made canonical, as the library below it does not exist yet.
  // Paths in answers can then be compared as text.
  UploadTargetWorld() : root(fs::canonical(dir.path()) / "library") {
    auto opened = db::init_database(dir.path() / db::kDatabaseFileName);
    EXPECT_TRUE(opened);
    state = std::make_shared<db::DbState>(std::move(*opened));
    // The workspace's directory exists beforehand, so a vacant target lacks only the skill's own
    // directory.
    fs::create_directories(root / ".spaces" / "w1");
  }

  fs::path target() const { return root / kTargetRel; }

  // The lock is held for this one statement. A failed ASSERT leaves only this helper; the test
  // itself runs on, marked as failed.
  void sql(const std::string& text) {
    auto guard = state->lock();
    ASSERT_TRUE(guard);
    auto done = (*guard)->exec(text);
    ASSERT_TRUE(done) << done.error().message << " in " << text;
  }
  std::vector<std::string> rows(const std::string& text) {
    auto guard = state->lock();
    EXPECT_TRUE(guard);
    return guard ? query_rows(**guard, text) : std::vector<std::string>{};
  }

  // A record at `rel_path` with a directory holding `body` as SKILL.md.
  void entity(const std::string& id, const std::string& rel_path, const std::string& body) {
    write_text(root / rel_path / "SKILL.md", body);
    // This file is the same for each entity, so whether two of them have equal content depends on
    // their body alone.
    write_text(root / rel_path / "lib" / "run.sh", "echo run\n");
    auto guard = state->lock();
    ASSERT_TRUE(guard);
    // The recorded hash is a placeholder that is not computed from the files just written. The
    // overwrite case relies on that to see the hash being renewed.
    ASSERT_TRUE(lm::insert_library_skill(**guard, make_entity(id, rel_path, hash_of('a'))));
  }
  // The cloud values are built from the ids, so an answer shows whose row it came from: e1 with
  // owner u1 gives c-e1-u1, v-u1 and h-u1. The latest version and hash are different on purpose,
  // so they cannot pass for the base values.
  void attribute(const std::string& id, const std::string& owner, const std::string& workspace) {
    sql("INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
        "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
        "latest_cloud_version, latest_cloud_hash) VALUES ('" +
        id + "', '" + owner + "', 'c-" + id + "-" + owner + "', '" + workspace + "', 'team', 'v-" +
        owner + "', 'h-" + owner + "', '9', 'h9')");
  }
  // Only the row matters: the target path lies outside the library and nothing is created there.
  void deployment(const std::string& id) {
    sql("INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, "
        "agent_instance_id, tool_type, mode, deployed_hash) VALUES ('d-" +
        id + "', '" + id + "', '/elsewhere/" + id +
        "', 'agent_global', 'claude-code', 'claude-code', 'copy', 'x')");
  }

  // Everything the command may change in the database.
  std::vector<std::string> tables() {
    // NULL is shown as '-', so a column that changes between NULL and an empty text still changes
    // the row.
    auto out = rows(
        "SELECT id, slug, rel_path, title, coalesce(description, '-'), coalesce(version, '-'), "
        "content_hash, manifest_json, coalesce(display_name, '-'), updated_at FROM library_skills "
        "ORDER BY id");
    for (auto& row : rows("SELECT library_skill_id, owner_user_id, workspace_id FROM "
                          "library_skill_attributions ORDER BY 1, 2"))
      out.push_back(row);
    for (auto& row : rows("SELECT id, library_skill_id FROM skill_deployments ORDER BY id"))
      out.push_back(row);
    // Audit events are read in the order of their insertion, so an added event shows up as a
    // further row at the end.
    for (auto& row : rows("SELECT operation FROM local_audit_events ORDER BY rowid"))
      out.push_back(row);
    return out;
  }

  // Registry, app and dispatcher are new for each call, but the database state and root are the
  // world's own, so changes last from call to call. Tasks run on the calling thread, so the reply
  // is there when dispatch returns.
  Result<Json> call(const Json& args) {
    ipc::StateRegistry states;
    states.manage(state);
    states.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{root}));
    app::HeadlessApp app;
    ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
    spaces::register_upload_target_commands(dispatcher);
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch("resolve_space_upload_target", args, "main",
                                    [&](Result<Json> reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : Result<Json>(Err("no answer"));
  }

  TempDir dir;
  fs::path root;
  std::shared_ptr<db::DbState> state;
};

// The "ready" answer, keys in their order.
Json ready(const std::string& id, const std::string& rel_path, const fs::path& path, bool reused,
           bool forked, const Json& cloud, const std::vector<std::string>& workspaces,
           const Json& pending, const Json& retire) {
  Json out = Json::object();
  out["kind"] = "ready";
  out["librarySkillId"] = id;
  out["slug"] = "alpha";
  out["relPath"] = rel_path;
  out["libraryPath"] = path.string();
  out["reusedExisting"] = reused;
  out["forked"] = forked;
  // The cloud argument is either null, which makes all three fields null, or an array of skill id,
  // base version and base hash in that order.
  out["cloudSkillId"] = cloud.is_null() ? Json(nullptr) : cloud[0];
  out["baseVersion"] = cloud.is_null() ? Json(nullptr) : cloud[1];
  out["baseHash"] = cloud.is_null() ? Json(nullptr) : cloud[2];
  out["attributionWorkspaceIds"] = workspaces;
  out["pendingLanding"] = pending;
  out["pendingRetire"] = retire;
  return out;
}

// The occupant is o1 in each case, and sameContent is always false here because an occupant with
// equal content is reused instead.
Json conflict(const std::string& name) {
  Json out = Json::object();
  out["kind"] = "conflict";
  out["existingLibrarySkillId"] = "o1";
  out["existingName"] = name;
  out["existingRelPath"] = kTargetRel;
  out["sameContent"] = false;
  return out;
}

// Computes the hash from the files on disk, independently of the database. If the manifest cannot
// be built, the test fails and gets an empty string.
std::string content_hash_of(const fs::path& dir) {
  auto manifest = content::build_manifest(dir);
  EXPECT_TRUE(manifest) << manifest.error();
  return manifest ? manifest->content_hash : std::string();
}

// Each case runs in its own world, uploading e1 to w1 for account u1. An occupant of the target
// without attribution or deployment is retired; one with either is reused if its content is equal,
// overwritten if that is asked for, and a conflict otherwise. With commit off, the answer names
// the pending step and nothing changes.
TEST(UploadTarget, EachOutcomeAnswersAndLandsAsDecided) {
  const Json none(nullptr);
  // Matches what attribute writes for skill e1 and owner u1.
  const Json cloud_u1 = Json::array({"c-e1-u1", "v-u1", "h-u1"});
  struct Case {
    std::string name;
    std::function<void(UploadTargetWorld&)> setup;
    bool overwrite, commit;
    // The expected answer; the id of a forked record is read from the answer.
    std::function<Json(UploadTargetWorld&, const Json& answer)> expected;
    // Checks of a committed landing; none: nothing may change.
    std::function<void(UploadTargetWorld&)> landed;
  };
  const auto flat = [](UploadTargetWorld& w) { w.entity("e1", "alpha", kNewBody); };
  // The account has already uploaded e1 to another workspace, w9. Moving it would take it away
  // from there, so the landing makes a second record instead.
  const auto flat_elsewhere = [](UploadTargetWorld& w) {
    w.entity("e1", "alpha", kNewBody);
    w.attribute("e1", "u1", "w9");
  };
  // The occupant has neither attribution nor deployment, which is what makes it a leftover that
  // may be retired.
  const auto leftover = [](UploadTargetWorld& w) {
    w.entity("e1", "alpha", kNewBody);
    w.entity("o1", kTargetRel, kOldBody);
  };
  // An occupant another account has uploaded, with a display name.
  const auto occupant = [](const char* body) {
    // The attribution belongs to u2 while the upload is made for u1, so answers that reuse this
    // record list w1 but have null cloud fields.
    return [body](UploadTargetWorld& w) {
      w.entity("e1", "alpha", kNewBody);
      w.entity("o1", kTargetRel, body);
      w.attribute("o1", "u2", "w1");
      w.sql(
          "UPDATE library_skills SET display_name = 'Shown', display_version = '9.9' WHERE id "
          "= 'o1'");
    };
  };
  // After a committed landing both pending fields are null, also where a leftover was retired on
  // the way.
  const auto relocated = [](UploadTargetWorld& w, const Json&) {
    return ready("e1", kTargetRel, w.target(), false, false, nullptr, {}, nullptr, nullptr);
  };
  const auto moved_here = [](UploadTargetWorld& w) {
    // symlink_status does not follow links, so even a dangling link left at the old place would be
    // found.
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.root / "alpha")));
    EXPECT_EQ(read_text(w.target() / "SKILL.md"), kNewBody);
    EXPECT_EQ(w.rows("SELECT id FROM library_skills WHERE rel_path = '" + kTargetRel + "'"),
              std::vector<std::string>{"e1"});
  };

  const std::vector<Case> cases = {
      {"own path",
       [](UploadTargetWorld& w) {
         // The skill already stands at the target, so nothing changes even with overwrite and
         // commit both on.
         w.entity("e1", kTargetRel, kNewBody);
         w.attribute("e1", "u1", "w1");
       },
       true, true,
       [&](UploadTargetWorld& w, const Json&) {
         return ready("e1", kTargetRel, w.target(), false, false, cloud_u1, {"w1"}, none, none);
       },
       nullptr},
      {"vacant, relocation dry run", flat, false, false,
       [](UploadTargetWorld& w, const Json&) {
         // The answer already gives the target path although nothing has been moved there yet;
         // pendingLanding tells the two states apart.
         return ready("e1", kTargetRel, w.target(), false, false, nullptr, {}, "relocate", nullptr);
       },
       nullptr},
      {"vacant, relocation", flat, false, true, relocated, moved_here},
      {"vacant, fork dry run", flat_elsewhere, false, false,
       [](UploadTargetWorld& w, const Json&) {
         // No new record exists in a dry run, so the id is still that of the source, e1.
         return ready("e1", kTargetRel, w.target(), false, true, nullptr, {}, "fork", nullptr);
       },
       nullptr},
      {"vacant, fork", flat_elsewhere, false, true,
       [](UploadTargetWorld& w, const Json& answer) {
         // The new record's id cannot be known beforehand, so it is copied from the answer. That
         // the holder is not e1 is checked in the database below.
         return ready(answer["librarySkillId"].get<std::string>(), kTargetRel, w.target(), false,
                      true, nullptr, {}, nullptr, nullptr);
       },
       [](UploadTargetWorld& w) {
         // A fork copies: the source keeps its directory, unlike in a relocation.
         EXPECT_EQ(read_text(w.root / "alpha" / "SKILL.md"), kNewBody);
         EXPECT_EQ(read_text(w.target() / "SKILL.md"), kNewBody);
         EXPECT_EQ(w.rows("SELECT count(*) FROM library_skills WHERE rel_path = '" + kTargetRel +
                          "' AND id <> 'e1'"),
                   std::vector<std::string>{"1"});
       }},
      {"leftover, dry run names it", leftover, false, false,
       [](UploadTargetWorld& w, const Json&) {
         // pendingRetire gives the leftover's path relative to the library root, beside the
         // landing still to be made.
         return ready("e1", kTargetRel, w.target(), false, false, nullptr, {}, "relocate",
                      kTargetRel);
       },
       nullptr},
      {"leftover retired, then relocation", leftover, false, true, relocated,
       [&](UploadTargetWorld& w) {
         moved_here(w);
         EXPECT_TRUE(hidden_working_entries(w.root).empty());
         EXPECT_EQ(
             w.rows("SELECT operation, resource_id, metadata_json FROM local_audit_events "
                    "ORDER BY rowid"),
             (std::vector<std::string>{
                 R"(library_relocate_entity|e1|{"from":"alpha","relinked":0,"to":".spaces/w1/alpha"})",
                 R"(library_retire_orphan_entity|o1|{"relPath":".spaces/w1/alpha","workspaceId":"w1"})"}));
         // The landing's operation is recorded before the retirement's, and both have to end as
         // completed.
         EXPECT_EQ(w.rows("SELECT operation_type, status FROM library_operations ORDER BY rowid"),
                   (std::vector<std::string>{"library_space_upload_landing|completed",
                                             "library_space_upload_retire|completed"}));
       }},
      {"leftover retired even with the same content",
       [](UploadTargetWorld& w) {
         // Equal content does not save a leftover: e1 is moved in and o1 is retired, whereas an
         // occupant in use would be reused.
         w.entity("e1", "alpha", kNewBody);
         w.entity("o1", kTargetRel, kNewBody);
       },
       false, true, relocated, moved_here},
      {"same content reused", occupant(kNewBody), true, true,
       [](UploadTargetWorld& w, const Json&) {
         // Nothing has to be written when the content is equal, so the overwrite flag has no
         // effect and the record stays untouched.
         return ready("o1", kTargetRel, w.target(), true, false, nullptr, {"w1"}, nullptr, nullptr);
       },
       nullptr},
      {"different content: conflict", occupant(kOldBody), false, true,
       [](UploadTargetWorld&, const Json&) { return conflict("Shown"); }, nullptr},
      {"occupant with a deployment only: conflict",
       [](UploadTargetWorld& w) {
         w.entity("e1", "alpha", kNewBody);
         w.entity("o1", kTargetRel, kOldBody);
         // A single deployment is enough to protect the occupant. It has no display name, so the
         // conflict shows its title.
         w.deployment("o1");
       },
       false, false, [](UploadTargetWorld&, const Json&) { return conflict("alpha title"); },
       nullptr},
      {"overwrite dry run", occupant(kOldBody), true, false,
       [](UploadTargetWorld& w, const Json&) {
         return ready("o1", kTargetRel, w.target(), true, false, nullptr, {"w1"}, "overwrite",
                      nullptr);
       },
       nullptr},
      {"overwrite", occupant(kOldBody), true, true,
       [](UploadTargetWorld& w, const Json&) {
         return ready("o1", kTargetRel, w.target(), true, false, nullptr, {"w1"}, nullptr, nullptr);
       },
       [](UploadTargetWorld& w) {
         EXPECT_EQ(read_text(w.target() / "SKILL.md"), kNewBody);
         // Overwriting copies the content into o1; the uploaded skill keeps its own directory and
         // record.
         EXPECT_EQ(read_text(w.root / "alpha" / "SKILL.md"), kNewBody);
         // The stored front-matter columns keep their values; the display
         // values stay in their own columns.
         EXPECT_EQ(w.rows("SELECT title, description, version, display_name, display_version, "
                          "content_hash FROM library_skills WHERE id = 'o1'"),
                   std::vector<std::string>{"alpha title|what alpha does|1.0.0|Shown|9.9|" +
                                            content_hash_of(w.target())});
         // The record started with this placeholder hash, so the equality above can hold only if
         // the overwrite stored a new one.
         EXPECT_NE(content_hash_of(w.target()), hash_of('a'));
         EXPECT_TRUE(hidden_working_entries(w.root).empty());
         // There is one operation and no retirement, since the occupant's record is kept.
         EXPECT_EQ(w.rows("SELECT operation_type, status FROM library_operations"),
                   std::vector<std::string>{"library_space_upload_landing|completed"});
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadTargetWorld w;
    c.setup(w);
    const auto tree_before = tree_snapshot(w.root);
    const auto tables_before = w.tables();
    auto answer = w.call({{"librarySkillId", "e1"},
                          {"workspaceId", "w1"},
                          {"ownerUserId", "u1"},
                          {"overwriteExisting", c.overwrite},
                          {"commitLanding", c.commit}});
    ASSERT_TRUE(answer) << answer.error();
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(answer->dump(), c.expected(w, *answer).dump());
    if (c.landed) {
      c.landed(w);
    } else {
      // Dry runs, conflicts and reuse end here: a case without a landing check must leave files
      // and tables as they were.
      EXPECT_EQ(tree_snapshot(w.root), tree_before);
      EXPECT_EQ(w.tables(), tables_before);
    }
  }
}

// The skill is already in place, so only the cloud fields vary. They stay null without an account;
// a missing or empty visible set does not filter, while a set without w1 hides u1's attribution.
// Both workspace ids are listed in each answer, whoever asks.
TEST(UploadTarget, CloudFieldsComeFromTheAccountsVisibleAttributionOnly) {
  UploadTargetWorld w;
  w.entity("e1", kTargetRel, kNewBody);
  w.attribute("e1", "u1", "w1");
  w.attribute("e1", "u2", "w2");
  const Json cloud_u1 = Json::array({"c-e1-u1", "v-u1", "h-u1"});
  struct Case {
    std::string name;
    Json extra;  // arguments beside the ids
    Json cloud;
  };
  const std::vector<Case> cases = {
      {"no account", Json::object(), nullptr},
      {"no visible set", {{"ownerUserId", "u1"}}, cloud_u1},
      {"empty visible set",
       {{"ownerUserId", "u1"}, {"visibleWorkspaceIds", Json::array()}},
       cloud_u1},
      {"visible set with its workspace",
       {{"ownerUserId", "u1"}, {"visibleWorkspaceIds", {"w3", "w1"}}},
       cloud_u1},
      {"visible set without its workspace",
       {{"ownerUserId", "u1"}, {"visibleWorkspaceIds", {"w2"}}},
       nullptr},
      {"account without attribution", {{"ownerUserId", "u3"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = {{"librarySkillId", "e1"}, {"workspaceId", "w1"}};
    // The case's arguments are added to the two ids. The overwrite and commit flags are left out,
    // so this also covers calls without them.
    for (const auto& [key, value] : c.extra.items()) args[key] = value;
    auto answer = w.call(args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), ready("e1", kTargetRel, w.target(), false, false, c.cloud,
                                    {"w1", "w2"}, nullptr, nullptr)
                                  .dump());
  }
}

// The cases share one world, as each must leave it unchanged for the next. Overwrite and commit
// are both on, so what stops a change is the refusal and not a dry run.
TEST(UploadTarget, RefusalsChangeNothing) {
  UploadTargetWorld w;
  w.entity("e1", "alpha", kNewBody);
  w.entity("e2", "beta", kNewBody);
  // A record without a directory, which is a different failure from an id that has no record at
  // all.
  w.sql(
      "INSERT INTO library_skills (id, slug, rel_path, title, content_hash, manifest_json) "
      "VALUES ('gone', 'gone', 'gone', 'Gone', 'x', '{}')");
  fs::create_directories(w.root / ".spaces" / "w1" / "alpha");  // no record owns it
  // A dangling link: a check that follows links would take the place for vacant, but the name is
  // in use.
  fs::create_symlink(w.root / "nowhere", w.root / ".spaces" / "w1" / "beta");
  struct Case {
    std::string id, workspace, error;  // error: the failure (support/failure.h)
  };
  // The workspace id becomes part of a path. Under .spaces, x/../.. would lead back to the library
  // root, and a/b would add a level.
  const std::vector<Case> cases = {
      {"nope", "w1", "uploadEntityMissing"},
      {"e1", "x/../..", "invalidWorkspaceId{id=x/../..}"},
      {"e1", "a/b", "invalidWorkspaceId{id=a/b}"},
      {"gone", "w1", "sourceEntityMissing"},
      {"e1", "w1", "spaceTargetOccupied{path=" + (w.root / ".spaces/w1/alpha").string() + "}"},
      {"e2", "w1", "spaceTargetOccupied{path=" + (w.root / ".spaces/w1/beta").string() + "}"},
  };
  const auto tree_before = tree_snapshot(w.root);
  const auto tables_before = w.tables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto answer = w.call({{"librarySkillId", c.id},
                          {"workspaceId", c.workspace},
                          {"overwriteExisting", true},
                          {"commitLanding", true}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(failure(answer.error()), c.error);
    EXPECT_EQ(tree_snapshot(w.root), tree_before);
    EXPECT_EQ(w.tables(), tables_before);
  }
}

// What a failed clean-up after the commit may leave: the retired leftover
// or the overwritten content's backup, each under its hidden name.
bool kept_by_a_failed_upload_cleanup(const std::string& rel) {
  // Only the last component is looked at, so it does not matter how deep in the library the entry
  // lies.
  const std::string name = fs::path(rel).filename().string();
  return name.starts_with(".tarnix-retire-") || name.starts_with(".tarnix-copy-backup-");
}

// Repeats each scenario in a fresh world with the failure one file change later each time. If a
// landing makes k changes, runs 1 to k each hit one and run k+1 completes untouched, which ends
// the loop. An error must mean a full rollback; a success despite a failure may leave only hidden
// entries of the clean-up.
TEST(UploadTarget, AFailureAtAnyFileChangeLeavesEverythingAsItWas) {
  struct Scenario {
    std::string name;
    std::function<void(UploadTargetWorld&)> setup;
    bool overwrite;
    // Empty for the fork, whose record gets its id during the call and is looked up in the answer.
    std::string landed_id;  // the record at the target after success
  };
  const std::vector<Scenario> scenarios = {
      {"leftover retired, then relocation",
       [](UploadTargetWorld& w) {
         w.entity("e1", "alpha", kNewBody);
         // An attribution to the target workspace itself does not prevent the move; only one to
         // another workspace leads to a fork.
         w.attribute("e1", "u1", "w1");
         w.entity("o1", kTargetRel, kOldBody);
       },
       false, "e1"},
      {"leftover retired, then fork",
       [](UploadTargetWorld& w) {
         w.entity("e1", "alpha", kNewBody);
         w.attribute("e1", "u1", "w9");
         w.entity("o1", kTargetRel, kOldBody);
       },
       false, ""},
      {"overwrite",
       [](UploadTargetWorld& w) {
         w.entity("e1", "alpha", kNewBody);
         w.entity("o1", kTargetRel, kOldBody);
         // This attribution keeps o1 from counting as a leftover, so the scenario reaches the
         // overwrite and not the retirement.
         w.attribute("o1", "u2", "w1");
       },
       true, "o1"},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    std::size_t injected = 0;
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE("failure at change " + std::to_string(n));
      UploadTargetWorld w;
      s.setup(w);
      const auto tree_before = tree_snapshot(w.root);
      const auto tables_before = w.tables();

      fs_seam::FailingFs failing(fs_seam::real_fs());
      failing.fail_at(n);
      auto answer = spaces::resolve_space_upload_target(*w.state, w.root, "e1", "w1", "u1",
                                                        std::nullopt, s.overwrite, true, failing);
      if (!answer) {
        // An error must come from the injected failure. Any other would return for each n, and
        // without this assertion the loop would not end.
        ASSERT_TRUE(failing.injected()) << answer.error();
        ++injected;
        EXPECT_EQ(tree_snapshot(w.root), tree_before) << answer.error();
        EXPECT_EQ(w.tables(), tables_before) << answer.error();
        // A rollback also has to clear its own working entries, not just restore the visible ones.
        EXPECT_TRUE(hidden_working_entries(w.root).empty()) << answer.error();
        continue;
      }
      EXPECT_EQ(read_text(w.target() / "SKILL.md"), kNewBody);
      const auto holder =
          w.rows("SELECT id FROM library_skills WHERE rel_path = '" + kTargetRel + "'");
      ASSERT_EQ(holder.size(), 1u);
      EXPECT_EQ(holder[0], s.landed_id.empty()
                               ? std::get<spaces::SpaceUploadTarget>(*answer).library_skill_id
                               : s.landed_id);
      // Only the overwrite keeps o1. In the other two scenarios its record must be gone even if a
      // file change failed during the clean-up.
      EXPECT_EQ(w.rows("SELECT count(*) FROM library_skills WHERE id = 'o1'"),
                std::vector<std::string>{s.landed_id == "o1" ? "1" : "0"});
      // No failure was reached, so n is past the last file change: this is the undisturbed run,
      // which must leave no hidden entries.
      if (!failing.injected()) {
        EXPECT_TRUE(hidden_working_entries(w.root).empty());
        break;
      }
      ++injected;
      for (const auto& rel : hidden_working_entries(w.root)) {
        EXPECT_TRUE(kept_by_a_failed_upload_cleanup(rel)) << rel;
      }
    }
    // Guards against a sweep in which no failure was ever injected and so nothing was tested.
    EXPECT_GT(injected, 0u);
  }
}

}  // namespace
}  // namespace tarnix::testing
