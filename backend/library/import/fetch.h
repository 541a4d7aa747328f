// Fetching an import source: a source to its catalog, by its kind.
#pragma once

#include <filesystem>

#include "library/import/catalog.h"
#include "library/import/source_ref.h"
#include "library/import/staging.h"

namespace tarnix::library::import {

// GitHub, SkillHub or folder fetch by the source's kind; their error texts unchanged.
Result<ImportSourceCatalog> fetch_import_source(const ImportSourceRef& source,
                                                const std::filesystem::path& library_root,
                                                ImportStagingState& staging);

}  // namespace tarnix::library::import
