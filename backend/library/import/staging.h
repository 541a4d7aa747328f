// The registry of staged imports and the layout of their directories.
//
// A GitHub or SkillHub fetch unpacks its package into a private directory
// ".tarnix-staging/import-<id>" beside the library root (in the root itself
// when it has no parent) and registers the id once its catalog is complete;
// discard_import_staging forgets the id and deletes the directory. The
// process that made a staging directory holds its owner lock
// (util/owned_dir.h) from its creation until it is discarded or the process
// ends, so that another process's start-up clean-up leaves it alone. Ids of
// an earlier run are never valid (the registry lives in memory); their
// directories, whose owner is gone, are emptied by the library engine's
// start-up clean-up.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "ipc/dispatcher.h"
#include "util/owned_dir.h"
#include "util/poison_lock.h"
#include "util/result.h"

namespace tarnix::library::import {

inline constexpr std::string_view kRegistryUnavailable = "导入暂存登记不可用";

// This process's claim on a staging directory it made, shared by the fetch
// that fills it and the registry entry that keeps it.
using StagingOwner = std::shared_ptr<owned_dir::OwnerLock>;

// One registered staging: its directory and the claim held until discard.
struct StagedImport {
  std::filesystem::path dir;
  StagingOwner owner;
};

// Managed state (key "stagingState"), created empty at start-up.
struct ImportStagingState {
  poison_lock::PoisonLock<std::unordered_map<std::string, StagedImport>> entries;
};

// "<parent of library root>/.tarnix-staging/import-<id>". Creates nothing.
std::filesystem::path import_staging_dir(const std::filesystem::path& library_root,
                                         const std::string& id);

// Creates the staging directory (mode 0700) and its parents and answers
// this process's claim on it. The shared ".tarnix-staging" folder is never
// followed: a link there is refused (deploy::working_dir_is_link, code
// WorkingDirIsLink) before anything is written. Other failures:
// "无法创建导入暂存目录: " + system error (also when another process's
// clean-up removed it at once).
Result<StagingOwner> create_staging_dir(const std::filesystem::path& dir);

// Records id -> dir with its owner's claim (replacing an entry of the same
// id). Fails with kRegistryUnavailable when the registry is poisoned.
Result<void> register_staging(ImportStagingState& state, const std::string& id,
                              const std::filesystem::path& dir, StagingOwner owner = nullptr);

// Forgets `id` and removes its directory (links removed, never followed,
// the staging folder itself included), then lets go of the claim.
// Succeeds for an unknown id; a failed removal is ignored. Fails with
// kRegistryUnavailable when the registry is poisoned.
Result<void> discard_import_staging(ImportStagingState& state, const std::string& id);

// Removes a staging directory after a failed fetch, relative to its parent
// opened without following a link; a failure is logged, not reported.
void remove_staging_dir(const std::filesystem::path& dir);

}  // namespace tarnix::library::import
