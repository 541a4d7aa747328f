// The import commands that touch the network or the disk:
// fetch_import_source (a source to its catalog, by kind) and
// discard_import_staging.
#pragma once

#include <filesystem>

#include "commands/skill_import/catalog.h"
#include "commands/skill_import/source_ref.h"
#include "commands/skill_import/staging.h"
#include "ipc/dispatcher.h"

namespace tarnix::commands::skill_import {

// GitHub, SkillHub or folder fetch by the source's kind; their error texts unchanged.
Result<ImportSourceCatalog> fetch_import_source(const ImportSourceRef& source,
                                                const std::filesystem::path& library_root,
                                                ImportStagingState& staging);

// fetch_import_source and discard_import_staging (async; `source`, `stagingId`).
void register_fetch_commands(ipc::Dispatcher& d);

}  // namespace tarnix::commands::skill_import
