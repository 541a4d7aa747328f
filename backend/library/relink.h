// Re-pointing an entity's link deployments at its directory after the
// directory moved (a relocation into or out of a space, and its recovery
// after a crash, library/recovery/relocate_plan.h).
//
// Every file change goes through the given fs seam; the caller holds the
// DbState lock for the whole call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::relink {

// Re-points every symlink deployment of the entity `id` whose target still
// exists at `entity_dir` (deploy_link_detailed, copy fallback allowed,
// Recorded(symlink) policy), updating a row whose mode or fallback reason
// changed. Rows that cannot be re-pointed are skipped. Answers the target
// paths re-pointed; fails only when the rows cannot be loaded.
Result<std::vector<std::string>> symlink_deployments(db::Connection& conn, std::string_view id,
                                                     const std::filesystem::path& entity_dir,
                                                     fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::relink
