/*
 * Sends an import source to the fetcher for its kind and registers the commands that fetch a
 * source and discard a staged download. Both commands work on the same staging state, which the
 * GitHub and SkillHub fetchers receive and the folder fetcher does not.
 */
#include "commands/skill_import/fetch.h"

#include "commands/skill_import/folder.h"
#include "commands/skill_import/github.h"
#include "commands/skill_import/skillhub.h"
#include "library/library_root.h"

namespace tarnix::commands::skill_import {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

Result<ImportSourceCatalog> fetch_import_source(const ImportSourceRef& source,
                                                const std::filesystem::path& library_root,
                                                ImportStagingState& staging) {
  if (const auto* github = std::get_if<GithubSource>(&source))
    return fetch_github_source(*github, library_root, staging);
  if (const auto* hub = std::get_if<SkillHubSource>(&source))
    return fetch_skillhub_source(*hub, library_root, staging);
  // Folder is the remaining kind. A further kind added to the variant needs its own branch above,
  // or std::get throws std::bad_variant_access here. The folder fetch takes only the path.
  return fetch_folder_source(std::get<FolderSource>(source).path);
}

void register_fetch_commands(ipc::Dispatcher& d) {
  d.add("fetch_import_source", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto source, inv.arg<ImportSourceRef>("source"));
    TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
    TARNIX_TRY(auto staging, inv.state<ImportStagingState>("stagingState"));
    // The source is held by value in this handler, so the reference passed on stays valid for the
    // whole fetch.
    TARNIX_TRY(auto catalog, fetch_import_source(source, root->path, *staging));
    return to_json(catalog);
  });

  d.add("discard_import_staging", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto id, inv.arg<std::string>("stagingId"));
    TARNIX_TRY(auto staging, inv.state<ImportStagingState>("stagingState"));
    TARNIX_CHECK(discard_import_staging(*staging, id));
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::skill_import
