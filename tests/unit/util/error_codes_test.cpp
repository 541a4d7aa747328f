// The coded errors against the interface's zh-CN messages: each code's
// message, filled in with the details of an error the backend makes, is
// that error's text; and each code's details are the ones its list entry
// names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "commands/open_path.h"
#include "content/manifest.h"
#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/adopt/adopt.h"
#include "library/cloud/reclaim.h"
#include "library/collision.h"
#include "library/deploy/mechanics.h"
#include "library/deployments/align.h"
#include "library/diagnostics/export.h"
#include "library/import/resolve.h"
#include "library/missing.h"
#include "library/paths.h"
#include "library/project/project.h"
#include "support/test_dirs.h"
#include "util/os_error.h"
#include "util/result.h"

namespace tarnix {
namespace {

// Parsed on the first call and then shared by the tests in this file. A file that can't be opened
// or isn't valid JSON makes the parse throw in the first test that asks for a message, instead of
// leaving an empty table.
const nlohmann::json& zh_cn() {
  static const nlohmann::json table = [] {
    std::ifstream in(testing::test_source_dir() + "/web/src/i18n/locales/zh-CN.json");
    return nlohmann::json::parse(in);
  }();
  return table;
}

// The zh-CN message `key` with each {name} replaced by its detail.
std::string filled(const std::string& key, const ErrorDetails& details) {
  // The table is const, and `[]` on a const JSON object needs the key to be present, so the check
  // has to come first. The marker text differs from an error's own text, so a missing message
  // fails the caller's comparison with the key named in it.
  if (!zh_cn().contains(key)) return "(no message " + key + ")";
  std::string text = zh_cn()[key].get<std::string>();
  for (const auto& [name, value] : details) {
    const std::string placeholder = "{" + name + "}";
    // The search goes on behind the inserted value, so a value that holds its own placeholder is
    // not expanded again and can't loop forever. Details are filled in their given order, so a
    // value holding the placeholder of a later detail would still be changed by that one.
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

// The code's zh-CN message filled in with its details, followed by the
// sentence of each detail added beyond the code's own.
std::string rendered(const Error& error) {
  // The wire name picks the message: the key is `errors.backend.` followed by it. All of the
  // error's details are passed, and one without a placeholder in the message changes nothing.
  const auto& info = error_code_info(error.code());
  std::string text = filled("errors.backend." + std::string(info.wire), error.details());
  for (const auto& detail : error.details()) {
    // A detail listed for the code already belongs to the main message. Another one brings its own
    // sentence from `errors.backendAdded.`, filled with that detail alone and appended in the
    // order the error holds them.
    if (std::find(info.details.begin(), info.details.end(), detail.first) != info.details.end())
      continue;
    text += filled("errors.backendAdded." + detail.first, {detail});
  }
  return text;
}

// An invalid-arguments rejection as the dispatcher makes it.
Error invalid_args() {
  // The dispatcher is given an executor that runs its task at once on the calling thread, so no
  // other thread is needed to get the reply. The rejection comes from a real command called with
  // an empty object, where `path` is missing.
  ipc::StateRegistry states;
  app::HeadlessApp app;
  ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
  dispatcher.add("needs_path", ipc::Mode::Sync,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto path, inv.arg<std::string>("path"));
                   return json::Json(path);
                 });
  // The optional tells "no reply came" from a reply. Both a missing reply and an unexpected
  // success become the plain "no rejection" error, which then shows up in the trace of the test
  // that uses it, rather than an empty optional being read.
  std::optional<Result<json::Json>> answer;
  (void)dispatcher.dispatch("needs_path", json::Json::object(), "main",
                            [&](Result<json::Json> reply) { answer = std::move(reply); });
  return answer && !*answer ? answer->error() : Error("no rejection");
}

// The errors come from the backend's own functions, so text and details are the ones users get;
// only the inputs are made up. A new coded error is covered by adding a call that makes it to the
// list.
TEST(ErrorCodes, EachCodedErrorsTextIsItsCodesMessage) {
  // Entries that end in `.error()` count on their input being refused: `../w` as a workspace id,
  // `a:b` as a path segment. Several also count on the machine: `/nonexistent` must not exist, and
  // `/dev/null` must exist without being a regular file or directory. The opener handed to
  // open_local_path succeeds whenever it is called, so the error there can't come from opening.
  // The size errors sit one past their limit, such as 2001 files against 2000.
  const std::vector<Error> errors = {
      ipc::Dispatcher::not_found("no_such"),
      invalid_args(),
      db::DbError(db::SqliteError{SQLITE_BUSY, "database is locked"}).to_error(),
      db::DbError(db::SqliteError{SQLITE_CORRUPT, "malformed"}).to_error(),
      db::DbError(db::SqliteError{SQLITE_FULL, "full"}).to_error(),
      db::DbError(db::SqliteError{SQLITE_READONLY, "readonly"}).to_error(),
      db::DbError(db::SqliteError{SQLITE_CONSTRAINT, "UNIQUE constraint failed"}).to_error(),
      content::skill_dir_error(ErrorCode::SkillDirMissing, "/home/u/skills/gone"),
      content::skill_dir_error(ErrorCode::SkillNotDirectory, "/home/u/skills/file"),
      content::skill_dir_error(ErrorCode::SkillLinkBroken, "/home/u/skills/link"),
      content::skill_dir_error(ErrorCode::SkillDirUnreadable, {}),
      library::record_missing(),
      library::deployment_missing(),
      library::install_collision("lib-1"),
      commands::open_path::directory_missing("/home/u/skills/gone"),
      library::import::plugins_warning(),
      library::import::other_platform_warning(),
      library::validate_workspace_id("../w").error(),
      library::space_rel_path("w1", "a/b").error(),
      library::cloud::space_dir_unreadable("/home/u/.agents/skills/.spaces/w1",
                                           "Permission denied (os error 13)"),
      content::too_many_files_error(2001, 2000),
      content::too_large_error(104857601, 104857600),
      content::file_too_large_error("data/big.bin", 2, 52428800),
      library::validate_rel_segment("a:b").error(),
      library::adopt::library_dir_name_invalid("team/a:b"),
      library::deployments::with_kept_copy(library::install_collision("lib-1"),
                                           "/home/u/p/.claude/skills/s"),
      library::deployments::with_kept_copy(
          db::DbError(db::SqliteError{SQLITE_BUSY, "database is locked"}).to_error(),
          "/home/u/p/.claude/skills/s"),
      os_error::failure(EEXIST),
      os_error::failure(ENAMETOOLONG),
      library::deploy::working_dir_is_link("/home/u/.agents/.tarnix-staging"),
      library::project::check_project_root_reachable("/nonexistent/x/../p").error(),
      commands::open_path::open_local_path("/dev/null",
                                           [](const std::filesystem::path&) { return Ok(); })
          .error(),
      library::diagnostics::check_export_target("/nonexistent/bundle.zip").error(),
      library::diagnostics::check_export_target("/dev/null").error(),
  };
  for (const Error& error : errors) {
    SCOPED_TRACE(error.text());
    // An error without a code has no message to compare with, so the test stops here; errors later
    // in the list are then not checked in that run.
    ASSERT_NE(error.code(), ErrorCode::None);
    EXPECT_EQ(rendered(error), error.text());
    // The kind must agree with the code's list entry too, since an error carries both and they
    // could drift apart.
    EXPECT_EQ(error.kind(), error_code_info(error.code()).kind);
  }
}

// A failed file operation of the deployment mechanics reads by its code and
// stays the system call's failure: its error number and words kept.
TEST(ErrorCodes, FileOperationFailuresAreCodedAndKeepTheSystemsError) {
  // Each code stands beside the words that open its text. The words are handed to
  // coded_path_error, while `rendered` takes them from the message file through the code, so a
  // pair that disagrees with that file fails the comparison.
  const std::vector<std::pair<ErrorCode, std::string>> operations = {
      {ErrorCode::ReadDirFailed, "无法读取目录"},
      {ErrorCode::ReadFailed, "无法读取"},
      {ErrorCode::CreateDirFailed, "无法创建目录"},
      {ErrorCode::MoveFailed, "无法移动"},
      {ErrorCode::ResolveDirFailed, "无法解析目录"},
      {ErrorCode::ReadFileFailed, "无法读取文件"},
      {ErrorCode::CopyFailed, "无法复制"},
      {ErrorCode::ReadLinkFailed, "无法读取链接"},
      {ErrorCode::PlaceCopyFailed, "无法放置复制结果"},
      {ErrorCode::MoveDirFailed, "无法移动目录"},
      {ErrorCode::ReadDiscardFailed, "无法读取待删除对象"},
      {ErrorCode::CreateBackupDirFailed, "无法创建备份目录"},
      {ErrorCode::SetAsideFailed, "无法暂存待删除对象"},
      {ErrorCode::ReadSnapshotFailed, "无法读取临时快照"},
      {ErrorCode::ClearSnapshotFailed, "无法清理临时快照"},
      {ErrorCode::CreateLibraryDirFailed, "无法创建库目录"},
      {ErrorCode::CreatePlaceDirFailed, "无法创建落位目录"},
      {ErrorCode::CreateStagingDirFailed, "无法创建暂存目录"},
      {ErrorCode::CreatePrivateDirFailed, "无法创建库私有目录"},
      {ErrorCode::ScanStagingDirFailed, "无法扫描暂存目录"},
      {ErrorCode::ReadStagingDirFailed, "无法读取暂存目录"},
      {ErrorCode::ClearStagingDirFailed, "无法清理暂存目录"},
  };
  // Stands in for a failed system call, with an error number, a text and a reason that all differ.
  // That shows which parts survive: the reason and number do, while "rename failed" must not
  // appear in the coded text.
  const Error seam = Error::io(EXDEV, "rename failed", "Invalid cross-device link (os error 18)");
  for (const auto& [code, words] : operations) {
    const Error error = library::deploy::coded_path_error(code, words, "/home/u/skills/s", seam);
    SCOPED_TRACE(error.text());
    // For ReadFailed this is `无法读取 /home/u/skills/s: Invalid cross-device link (os error 18)`:
    // words, a space, the path, a colon and the reason.
    EXPECT_EQ(error.text(), words + " /home/u/skills/s: Invalid cross-device link (os error 18)");
    EXPECT_EQ(rendered(error), error.text());
    EXPECT_EQ(error.kind(), ErrorKind::Io);
    // The number must outlive the rewording. Without it, EXDEV, a rename across filesystems, could
    // be told from other failures only by reading the text.
    EXPECT_EQ(error.sys_errno(), EXDEV);
    EXPECT_EQ(error.reason(), "Invalid cross-device link (os error 18)");
  }
}

TEST(ErrorCodes, SqliteFailuresNeverShowSqlitesWords) {
  for (int code : {SQLITE_BUSY, SQLITE_LOCKED, SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_FULL,
                   SQLITE_READONLY, SQLITE_ERROR, SQLITE_CONSTRAINT_UNIQUE}) {
    // Every code gets the same raw message, so a text that passes it on is caught whichever branch
    // the code takes. SQLITE_CONSTRAINT_UNIQUE is an extended code, whose low byte is the primary
    // SQLITE_CONSTRAINT.
    const Error error = db::DbError(db::SqliteError{code, "no such table: x"}).to_error();
    EXPECT_EQ(error.text().find("sqlite"), std::string::npos) << error.text();
    EXPECT_EQ(error.text().find("no such table"), std::string::npos) << error.text();
  }
}

TEST(ErrorCodes, EveryCodeHasAWireNameAndAZhCnMessage) {
  // Walks the whole code list, so a code added without a zh-CN message fails here even if no test
  // above makes such an error. Only the message's presence is checked; its placeholders are
  // checked where an error is rendered.
  for (ErrorCode code : all_error_codes()) {
    const auto& info = error_code_info(code);
    EXPECT_FALSE(info.wire.empty());
    EXPECT_TRUE(zh_cn().contains("errors.backend." + std::string(info.wire))) << info.wire;
  }
}

}  // namespace
}  // namespace tarnix
