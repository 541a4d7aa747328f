// Closing library operation journal rows, and the per-target result record.
#include "library/journal.h"
#include "commands/deployments/deployments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/local_management.h"
#include "support/store_fixture.h"

namespace tarnix::testing {
namespace {

namespace lm = db::local_management;
using library::deployments::DeploymentAlignResult;

// Each test opens a pending row with open_row, passes it through finish_library_operation, and
// compares the whole row as one string. That way an update that touches a column it should leave
// alone, such as source_path or created_at, fails the test too.
class JournalTest : public StoreTest {
 protected:
  // Only the operation type varies between tests. The paths and hash are fixed, so the expected
  // strings can spell them out.
  std::string open_row(const std::string& type) {
    lm::NewLibraryOperation op;
    op.operation_type = type;
    op.phase = "started";
    op.source_path = "/src/a";
    op.target_path = "/dst/a";
    op.source_hash = "h1";
    auto id = lm::insert_library_operation(conn_, op);
    EXPECT_TRUE(id);
    // Backdate so that the close visibly refreshes updated_at.
    exec(
        "UPDATE library_operations SET updated_at = '2000-01-01 00:00:00', created_at = "
        "'2000-01-01 00:00:00' WHERE id = '" +
        *id + "'");
    return *id;
  }

  // phase|status|last_error|resolution_json|source|target|source_hash|created|fresh
  std::string row(const std::string& id) {
    // SQLite's || yields NULL as soon as one operand is NULL, so the two nullable columns go
    // through IFNULL; without it one empty last_error would blank the whole result. The last field
    // is a comparison printed as 1 or 0: 1 once updated_at has moved past the backdated value, 0
    // while it still holds it.
    return query_text(
               "SELECT phase || '|' || status || '|' || IFNULL(last_error, 'NULL') || '|' || "
               "IFNULL(resolution_json, 'NULL') || '|' || source_path || '|' || target_path || "
               "'|' || source_hash || '|' || created_at || '|' || "
               "(updated_at > '2000-01-01 00:00:00') FROM library_operations WHERE id = '" +
               id + "'")
        .value_or("<none>");
  }

  // Call this after open_row, whose backdating is itself an UPDATE that the trigger would abort.
  // Inserts and reads still work, so row() can show what the refused write left behind.
  void refuse_journal_updates() {
    exec(
        "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON library_operations "
        "BEGIN SELECT RAISE(ABORT, 'journal refused'); END");
  }
};

TEST_F(JournalTest, SuccessClosesTheRowAndKeepsTheValue) {
  const std::string id = open_row("library_remove");
  // On success the phase passed in is the one stored, next to the status completed, and the
  // wrapped value 7 comes back untouched.
  Result<int> answer = library::finish_library_operation(conn_, id, Result<int>(7),
                                                         library::kPhaseDatabaseCommitted);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, 7);
  EXPECT_EQ(row(id),
            "database_committed|completed|NULL|NULL|/src/a|/dst/a|h1|2000-01-01 00:00:00|1");

  // Result<void> and an id without a row both count as written.
  EXPECT_TRUE(
      library::finish_library_operation(conn_, "no-such-row", Ok(), library::kPhaseCompleted));
}

TEST_F(JournalTest, FailureClosesTheRowWithTheCommandsText) {
  const std::string id = open_row("library_deploy");
  // The phase argument counts only for a success. Here kPhaseCompleted is passed, yet the row ends
  // as failed|failed with the command's error text in last_error, and the caller gets that same
  // text back.
  auto answer = library::finish_library_operation(
      conn_, id, Result<std::string>(Err("部署失败: x")), library::kPhaseCompleted);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "部署失败: x");
  EXPECT_EQ(row(id), "failed|failed|部署失败: x|NULL|/src/a|/dst/a|h1|2000-01-01 00:00:00|1");
}

TEST_F(JournalTest, RefusedJournalWriteChangesTheAnswer) {
  const std::string id = open_row("library_ingest");
  refuse_journal_updates();

  // A success whose row can't be closed is turned into an error, so the value 1 is lost to the
  // caller. The text says that the operation itself was done and only its record failed.
  auto after_success =
      library::finish_library_operation(conn_, id, Result<int>(1), library::kPhaseCompleted);
  ASSERT_FALSE(after_success);
  EXPECT_EQ(after_success.error().text(), "操作已完成，但无法写入操作记录: 技能库操作失败。");

  // The same row can be closed again because the first attempt changed nothing. With two failures
  // the command's own text, E, stays in front and the journal's is appended.
  auto after_failure =
      library::finish_library_operation(conn_, id, Result<int>(Err("E")), library::kPhaseCompleted);
  ASSERT_FALSE(after_failure);
  EXPECT_EQ(after_failure.error().text(), "E; 且失败操作记录写入失败: 技能库操作失败。");
  // The final 0 shows that updated_at still has its backdated value, and started|pending that
  // neither refused close left a partial write.
  EXPECT_EQ(row(id), "started|pending|NULL|NULL|/src/a|/dst/a|h1|2000-01-01 00:00:00|0");
}

TEST(DeploymentAlignResultJson, KeysInOrderWithNulls) {
  // The initializer is positional: scope, instance id, project root, deployment id, target path,
  // success flag, error. A project target leaves the instance id empty, an agent target the
  // project root.
  DeploymentAlignResult project{records::DeploymentScope::Project, std::nullopt, "/work/p",   "d1",
                                "/work/p/.agents/skills/a",        true,         std::nullopt};
  // Comparing the dumped text, not parsed values, also pins the key order and requires that empty
  // optionals are written as null, not left out.
  EXPECT_EQ(json::Json(project).dump(),
            R"({"targetKind":"project","targetInstanceId":null,"targetProjectRoot":"/work/p",)"
            R"("deploymentId":"d1","targetPath":"/work/p/.agents/skills/a","success":true,)"
            R"("error":null,"failure":null})");
  DeploymentAlignResult agent{records::DeploymentScope::AgentGlobal,
                              "claude-code:/h",
                              std::nullopt,
                              "d2",
                              "/h/skills/a",
                              false,
                              Error("目标是真实目录")};
  // The single Error fills two keys: error holds just its text, failure the structured form. An
  // Error built from plain text has kind other, a null code and empty details.
  EXPECT_EQ(json::Json(agent).dump(),
            R"({"targetKind":"agent_global","targetInstanceId":"claude-code:/h",)"
            R"("targetProjectRoot":null,"deploymentId":"d2","targetPath":"/h/skills/a",)"
            R"("success":false,"error":"目标是真实目录",)"
            R"("failure":{"kind":"other","code":null,"message":"目标是真实目录","details":{}}})");
}

}  // namespace
}  // namespace tarnix::testing
