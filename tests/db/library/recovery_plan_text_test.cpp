// The plan texts journal rows hold on users' disks: each kind written as
// it always was, read back whole, and a pending row holding such a text
// settled from it at the next start (a text that did not read as its plan
// would be closed as merely interrupted). The paths name nothing that
// exists, so each operation reads as not committed and is rolled back,
// except a removal whose row and record are gone, which reads as committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/local_management.h"
#include "library/recovery/deploy_plan.h"
#include "library/recovery/entity_pull_plan.h"
#include "library/recovery/fork_plan.h"
#include "library/recovery/ingest_plan.h"
#include "library/recovery/journal.h"
#include "library/recovery/overwrite_plan.h"
#include "library/recovery/relocate_plan.h"
#include "library/recovery/removal_plan.h"
#include "library/recovery/replace_plan.h"
#include "library/recovery/retire_plan.h"
#include "library/recovery/target_swap_plan.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace tarnix::testing {
namespace {

namespace recovery = library::recovery;
namespace lm = db::local_management;
using std::filesystem::path;

// Under a directory that does not exist.
path absent(const std::string& rel) {
  // Pass a relative path: joining an absolute one with / would discard the prefix, and the plan
  // could then name something that really exists.
  return path("/tarnix-absent-journal-paths") / rel;
}

// One entry drives all three tests. The text is a literal and not computed, so a change made to
// writer and reader alike still shows up against the rows already stored.
struct StoredPlan {
  // Doubles as the row's operation_type in the settling test and as the label on a failed
  // comparison. It need not be unique: deploy appears twice.
  std::string kind;
  std::function<std::string()> write;  // today's writer on a sample plan
  // The kind's reader on a text, its plan written again (or the error).
  std::function<std::string(const std::string&)> reread;
  std::string text;     // what it has always written
  // Joined behind kind and another bar, this gives the row as the settling test reads it; a null
  // last_error is spelled NULL.
  std::string settled;  // "status|last_error" after the start
};

// Plan is deduced from the reader passed in, so readers of different plan types all fit the one
// std::function type in StoredPlan. When a reader refuses the text, its error text is returned,
// and the failed comparison then shows the reason.
template <class Plan>
std::function<std::string(const std::string&)> reread(Result<Plan> (*read)(const json::Json&)) {
  return [read](const std::string& text) {
    auto plan = read(json::Json::parse(text));
    return plan ? recovery::to_json_text(*plan) : std::string(plan.error().text());
  };
}

const std::string kRolledBack = "failed|" + std::string(recovery::kRolledBackText);

// The order of entries is free, since the settling test sorts its expectations. A new plan kind
// added here is covered by all three tests at once.
std::vector<StoredPlan> stored_plans() {
  return {
      {"ingest",
       [] {
         recovery::IngestPlan plan;
         plan.record_id = "rec-1";
         // The byte 0xff can't occur in UTF-8, so this path can't be stored as a JSON string. It
         // is written as an object holding the hex of its bytes instead: the closing "-\xff"
         // becomes 2dff. The other paths of the plan stay ordinary strings, so the choice is made
         // per path.
         plan.entity = absent("lib/demo-\xff");
         plan.primary = absent("claude/demo");
         plan.primary_moved = true;
         // The pair is the incoming name first, then the name the source is set aside under; they
         // become the separate keys incoming and sourceAside.
         plan.move = {absent("lib/.in"), absent("claude/.aside")};
         plan.created_dirs = {absent("lib")};
         plan.members = {absent("codex/demo")};
         return recovery::to_json_text(plan);
       },
       reread(recovery::read_ingest_plan),
       R"j({"createdDirs":["/tarnix-absent-journal-paths/lib"],"entity":{"bytes":"2f7461726e69782d616273656e742d6a6f75726e616c2d70617468732f6c69622f64656d6f2dff"},"incoming":"/tarnix-absent-journal-paths/lib/.in","kind":"ingest","members":["/tarnix-absent-journal-paths/codex/demo"],"primary":"/tarnix-absent-journal-paths/claude/demo","primaryMoved":true,"recordId":"rec-1","sourceAside":"/tarnix-absent-journal-paths/claude/.aside"})j",
       kRolledBack},
      {"deploy",
       [] {
         recovery::DeployPlan plan;
         plan.library_skill_id = "rec-1";
         // Made directories are listed outermost first, codex before codex/x. The links_are_users
         // flag keeps its default here and its key is missing from the text, so the reader has to
         // accept a placement without it.
         plan.placements = {{absent("codex/demo"), true, {absent("codex"), absent("codex/x")}}};
         return recovery::to_json_text(plan);
       },
       reread(recovery::read_deploy_plan),
       R"j({"kind":"deploy","librarySkillId":"rec-1","placements":[{"existed":true,"madeDirs":["/tarnix-absent-journal-paths/codex","/tarnix-absent-journal-paths/codex/x"],"target":"/tarnix-absent-journal-paths/codex/demo"}]})j",
       kRolledBack},
      {"deploy",  // over the user's own link
       [] {
         recovery::DeployPlan plan;
         plan.library_skill_id = "rec-1";
         // Setting the flag adds the linksAreUsers key. The empty directory list, by contrast, is
         // still written, as [].
         plan.placements = {{absent("codex/demo"), true, {}, /*links_are_users=*/true}};
         return recovery::to_json_text(plan);
       },
       reread(recovery::read_deploy_plan),
       R"j({"kind":"deploy","librarySkillId":"rec-1","placements":[{"existed":true,"linksAreUsers":true,"madeDirs":[],"target":"/tarnix-absent-journal-paths/codex/demo"}]})j",
       kRolledBack},
      {"space_relocate",
       [] {
         // Positional, in this order: record id, relative path, source, target, the incoming and
         // aside pair, created directories, fork_follows. Source and target have the same type, so
         // swapping them compiles; only the text comparison would tell.
         recovery::RelocatePlan plan{"rec-1",
                                     ".spaces/w1/demo",
                                     absent("lib/demo"),
                                     absent("lib/.spaces/w1/demo"),
                                     {absent("lib/.spaces/w1/.in"), absent("lib/.aside")},
                                     {absent("lib/.spaces/w1")},
                                     true};
         return recovery::to_json_text(plan);
       },
       reread(recovery::read_relocate_plan),
       R"j({"createdDirs":["/tarnix-absent-journal-paths/lib/.spaces/w1"],"forkFollows":true,"incoming":"/tarnix-absent-journal-paths/lib/.spaces/w1/.in","kind":"space_relocate","recordId":"rec-1","relPath":".spaces/w1/demo","source":"/tarnix-absent-journal-paths/lib/demo","sourceAside":"/tarnix-absent-journal-paths/lib/.aside","target":"/tarnix-absent-journal-paths/lib/.spaces/w1/demo"})j",
       kRolledBack},
      {"space_fork",
       [] {
         // The first id is the fork's own record, rec-2, and the second the record it is forked
         // from, rec-1. Both are strings, so the compiler won't catch a swap.
         recovery::ForkPlan plan{"rec-2",
                                 "rec-1",
                                 absent("lib/demo"),
                                 absent("lib/.spaces/w1/demo"),
                                 absent("lib/.spaces/w1/.in"),
                                 {absent("lib/.spaces/w1")}};
         return recovery::to_json_text(plan);
       },
       reread(recovery::read_fork_plan),
       R"j({"createdDirs":["/tarnix-absent-journal-paths/lib/.spaces/w1"],"incoming":"/tarnix-absent-journal-paths/lib/.spaces/w1/.in","kind":"space_fork","recordId":"rec-2","source":"/tarnix-absent-journal-paths/lib/demo","sourceId":"rec-1","target":"/tarnix-absent-journal-paths/lib/.spaces/w1/demo"})j",
       kRolledBack},
      {"removal",
       [] {
         // The one sample that settles as completed. The test database holds neither a record
         // rec-1 nor a deployment dep-1, which for a removal means that its work was done, and
         // last_error stays null.
         recovery::RemovalPlan plan;
         plan.library_skill_id = "rec-1";
         plan.deployment_id = "dep-1";
         // Each pair is the original path, then the name it was staged under.
         plan.staged = {{absent("codex/demo"), absent("codex/.old-demo")}};
         plan.library_hashes = {"h1", "h2"};
         return recovery::to_json_text(plan);
       },
       reread(recovery::read_removal_plan),
       R"j({"deploymentId":"dep-1","kind":"removal","libraryHashes":["h1","h2"],"librarySkillId":"rec-1","staged":[{"original":"/tarnix-absent-journal-paths/codex/demo","staged":"/tarnix-absent-journal-paths/codex/.old-demo"}]})j",
       "completed|NULL"},
      {"entity_pull",
       [] {
         recovery::EntityPullPlan plan{"rec-1", "h1", absent("lib/demo"), absent("lib/.snap"),
                                       true};
         return recovery::to_json_text(plan);
       },
       reread(recovery::read_entity_pull_plan),
       R"j({"entity":"/tarnix-absent-journal-paths/lib/demo","keepSnapshot":true,"kind":"entity_pull","pulledHash":"h1","recordId":"rec-1","snapshot":"/tarnix-absent-journal-paths/lib/.snap"})j",
       kRolledBack},
      {"target_swap",
       [] {
         recovery::TargetSwapPlan plan;
         plan.library_skill_id = "rec-1";
         plan.deployment_id = "dep-1";
         plan.target = absent("codex/demo");
         plan.aside = absent("codex/.aside-demo");
         plan.keep_aside = true;
         // The earlier row is itself JSON text, but the plan carries it as an opaque string. That
         // is why its quotes appear escaped in the stored text and it isn't nested as an array.
         plan.row_before = R"(["copy","h1","ok",null,null,"t1","t2"])";
         plan.library_hashes = {"h1"};
         return recovery::to_json_text(plan);
       },
       reread(recovery::read_target_swap_plan),
       R"j({"aside":"/tarnix-absent-journal-paths/codex/.aside-demo","deploymentId":"dep-1","keepAside":true,"kind":"target_swap","libraryHashes":["h1"],"librarySkillId":"rec-1","rowBefore":"[\"copy\",\"h1\",\"ok\",null,null,\"t1\",\"t2\"]","target":"/tarnix-absent-journal-paths/codex/demo"})j",
       kRolledBack},
      {"space_retire",
       [] {
         // The relative paths come first, then the absolute ones, each time the live name before
         // the retired one. In the text they are spread over relPath, stagedRelPath, target and
         // staged.
         recovery::RetirePlan plan{"rec-1", ".spaces/w1/demo", ".spaces/w1/.retired-demo",
                                   absent("lib/.spaces/w1/demo"),
                                   absent("lib/.spaces/w1/.retired-demo")};
         return recovery::to_json_text(plan);
       },
       reread(recovery::read_retire_plan),
       R"j({"kind":"space_retire","recordId":"rec-1","relPath":".spaces/w1/demo","staged":"/tarnix-absent-journal-paths/lib/.spaces/w1/.retired-demo","stagedRelPath":".spaces/w1/.retired-demo","target":"/tarnix-absent-journal-paths/lib/.spaces/w1/demo"})j",
       kRolledBack},
      {"entity_overwrite",
       [] {
         recovery::OverwritePlan plan;
         plan.record_id = "rec-1";
         plan.target = absent("lib/demo");
         // Staging first, backup second; they are written as two keys of their own.
         plan.names = {absent("lib/.staging"), absent("lib/.backup")};
         // Unlike the other paths in this plan, these are relative, and the stored text keeps them
         // so.
         plan.carried = {".git", "notes/a.txt"};
         plan.content_hash = "h2";
         plan.deployment_id = "dep-1";
         plan.keep_backup = true;
         plan.library_hashes = {"h1"};
         return recovery::to_json_text(plan);
       },
       reread(recovery::read_overwrite_plan),
       R"j({"backup":"/tarnix-absent-journal-paths/lib/.backup","carried":[".git","notes/a.txt"],"contentHash":"h2","deploymentId":"dep-1","keepBackup":true,"kind":"entity_overwrite","libraryHashes":["h1"],"recordId":"rec-1","staging":"/tarnix-absent-journal-paths/lib/.staging","target":"/tarnix-absent-journal-paths/lib/demo"})j",
       kRolledBack},
      {"replace",
       [] {
         recovery::ReplacePlan plan;
         // This plan has no id at its top level; each target names its own library skill. The
         // second target displaces nothing, and its displacedId is written as null, not left out
         // as linksAreUsers is in a deploy plan.
         plan.targets = {{absent("codex/demo"), "rec-2", "dep-1", true},
                         {absent("gemini/demo"), "rec-2", std::nullopt, false}};
         return recovery::to_json_text(plan);
       },
       reread(recovery::read_replace_plan),
       R"j({"kind":"replace","targets":[{"displacedId":"dep-1","existed":true,"librarySkillId":"rec-2","target":"/tarnix-absent-journal-paths/codex/demo"},{"displacedId":null,"existed":false,"librarySkillId":"rec-2","target":"/tarnix-absent-journal-paths/gemini/demo"}]})j",
       kRolledBack},
  };
}

// The comparison is byte for byte, so it covers key names, their alphabetical order and the form
// of empty values.
TEST(StoredJournalPlans, EachKindIsWrittenAsBefore) {
  for (const auto& plan : stored_plans()) {
    EXPECT_EQ(plan.write(), plan.text) << plan.kind;
  }
}

// A field that the reader drops would come back as its default and change the rewritten text. This
// only works while the samples hold values that differ from the defaults, so give a new field such
// a value.
TEST(StoredJournalPlans, EachKindReadsBackWhatItStored) {
  for (const auto& plan : stored_plans()) {
    EXPECT_EQ(plan.reread(plan.text), plan.text) << plan.kind;
  }
}

TEST(StoredJournalPlans, EachKindIsSettledFromItsStoredText) {
  // Declared before the connection so that it is destroyed after it: the database is closed before
  // its directory is removed.
  TempDir dir;
  auto conn = db::init_database(dir.path() / db::kDatabaseFileName);
  ASSERT_TRUE(conn);
  std::vector<std::string> expected;
  // All rows are pending together and settled by a single recovery call, so one plan that stops
  // the pass would also leave the others unsettled.
  for (const auto& plan : stored_plans()) {
    lm::NewLibraryOperation operation;
    operation.operation_type = plan.kind;
    operation.phase = "started";
    auto id = lm::insert_library_operation(*conn, operation);
    ASSERT_TRUE(id);
    // The stored literal goes into the row, not the output of write(), so recovery faces what an
    // existing database would hold. The operation has no paths set, which leaves the plan text as
    // the only place to find them.
    ASSERT_TRUE(recovery::note_plan(*conn, *id, plan.text));
    expected.push_back(plan.kind + "|" + plan.settled);
  }
  auto settled = recovery::recover_interrupted_operations(*conn);
  ASSERT_TRUE(settled) << settled.error();
  // Rows settled as completed count as well as those rolled back: 11 entries give 11, both deploy
  // rows included.
  EXPECT_EQ(*settled, expected.size());
  // The query sorts by operation_type, so the expected strings must be sorted too. The two deploy
  // rows tie in the query, but their strings are identical, so their relative order can't matter.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(query_rows(*conn,
                       "SELECT operation_type, status, last_error FROM library_operations "
                       "ORDER BY operation_type"),
            expected);
}

}  // namespace
}  // namespace tarnix::testing
