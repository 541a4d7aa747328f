/*
 * Checks and gathers what one ingest needs, then runs the library's ingest under the database
 * lock. The registered handler decodes the call's arguments first and fetches the two shared
 * states after them, so a malformed call ends before the ingest function is entered. That function
 * does its own checks before it takes the lock.
 */
#include "commands/ingest/ingest.h"

#include <optional>
#include <utility>

#include "library/ingest_operation.h"
#include "library/library_root.h"
#include "library/project/project.h"
#include "scanner/scanner.h"

namespace tarnix::commands::ingest {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;
using ProjectRoots = std::map<std::string, std::string>;

}  // namespace

Result<IngestResult> ingest_skill_into_library(
    db::DbState& state, const std::filesystem::path& library_root,
    const std::vector<std::string>& paths,
    const std::optional<std::map<std::string, std::string>>& project_roots,
    const std::optional<IngestOverrides>& overrides, std::string_view workspace_id,
    fs_seam::FileSystem& fs) {
  // One bad root refuses the whole call, even when the other roots are valid; an absent map skips
  // the check.
  if (project_roots) {
    for (const auto& [path, root] : *project_roots)
      TARNIX_CHECK(library::project::check_project_root(root));
  }
  // Detected before the lock is taken; only the instances' directories are used.
  const auto agents = scanner::detect_agents(scanner::VersionProbe::Skip);
  // The guard lives until the return, so the lock covers the whole ingest, including its file
  // work.
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  return ::tarnix::library::ingest::ingest_into_library(
      *guard, library_root, paths, agents, project_roots.value_or(ProjectRoots{}),
      overrides.value_or(IngestOverrides{}), workspace_id, fs);
}

void register_ingest_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "ingest_skill_into_library", Mode::Async, [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto paths, inv.arg<std::vector<std::string>>("paths"));
        TARNIX_TRY(auto project_roots, inv.opt<ProjectRoots>("projectRoots"));
        TARNIX_TRY(auto overrides, inv.opt<IngestOverrides>("overrides"));
        TARNIX_TRY(auto workspace_id, inv.arg<std::string>("workspaceId"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
        // The file system argument is left out, so the command works on the real one.
        TARNIX_TRY(auto result, ingest_skill_into_library(*state, root->path, paths, project_roots,
                                                          overrides, workspace_id));
        return Json(result);
      });
}

}  // namespace tarnix::commands::ingest
