/*
 * Dispatches on the alternative the source variant holds: the two remote fetches also take the
 * library root and staging state, while a folder is scanned in place.
 */
#include "library/import/fetch.h"

#include "library/import/folder.h"
#include "library/import/github.h"
#include "library/import/skillhub.h"

namespace tarnix::library::import {

Result<ImportSourceCatalog> fetch_import_source(const ImportSourceRef& source,
                                                const std::filesystem::path& library_root,
                                                ImportStagingState& staging) {
  if (const auto* github = std::get_if<GithubSource>(&source))
    return fetch_github_source(*github, library_root, staging);
  if (const auto* hub = std::get_if<SkillHubSource>(&source))
    return fetch_skillhub_source(*hub, library_root, staging);
  // std::get throws for any alternative but FolderSource, so a new source kind needs its own
  // branch above.
  return fetch_folder_source(std::get<FolderSource>(source).path);
}

}  // namespace tarnix::library::import
