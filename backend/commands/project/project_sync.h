// The IPC commands `push_project_deployment`, `pull_project_deployment` and
// `resolve_project_divergence`: keeping a project copy and its library
// entity in step (library/project/project_sync.h holds the operations and
// their cases).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/project/project_sync.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::project {

using ::tarnix::library::project::ProjectLinkResult;

// Push: the record is first loaded ("库记录不存在") and refreshed from its
// entity directory (library::view::refresh_library_content), then pushed
// (library::project::push_refreshed_project_deployment).
Result<ProjectLinkResult> push_project_deployment_inner(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view project_root,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// The command bodies: take the DbState lock for a change ("poisoned lock:
// another task failed inside") and run the inner operation. The action text
// is parsed after the lock is taken, before any lookup.
Result<ProjectLinkResult> push_project_deployment(db::DbState& state,
                                                  const std::filesystem::path& library_root,
                                                  std::string_view library_skill_id,
                                                  std::string_view project_root,
                                                  fs_seam::FileSystem& fs = fs_seam::real_fs());
Result<ProjectLinkResult> pull_project_deployment(db::DbState& state,
                                                  const std::filesystem::path& library_root,
                                                  std::string_view library_skill_id,
                                                  std::string_view project_root,
                                                  fs_seam::FileSystem& fs = fs_seam::real_fs());
Result<ProjectLinkResult> resolve_project_divergence(db::DbState& state,
                                                     const std::filesystem::path& library_root,
                                                     std::string_view library_skill_id,
                                                     std::string_view project_root,
                                                     std::string_view action,
                                                     fs_seam::FileSystem& fs = fs_seam::real_fs());

// Records the user's choice to give the project copy the credential files
// `paths` it went without, then pushes it
// (library::project::allow_held_back_files), the record refreshed first.
Result<ProjectLinkResult> allow_project_copy_credentials(
    db::DbState& state, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view project_root,
    const std::vector<std::string>& paths, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers (async):
//   push_project_deployment     librarySkillId: string; projectRoot: string; state, libraryRoot
//   pull_project_deployment     librarySkillId: string; projectRoot: string; state, libraryRoot
//   resolve_project_divergence  librarySkillId: string; projectRoot: string; action: string;
//                               state, libraryRoot
//   allow_project_copy_credentials  librarySkillId: string; projectRoot: string;
//                               paths: string[]; state, libraryRoot
void register_project_sync_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::project
