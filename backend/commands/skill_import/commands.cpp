/*
 * Connects the import commands to the import engine: pasted text is resolved to sources, a source
 * is fetched to a catalog, and a staged download can be discarded by its id. Fetch and discard ask
 * for the same "stagingState", which is how a later discard can refer to an earlier fetch.
 */
#include "commands/skill_import/commands.h"

#include "library/import/fetch.h"
#include "library/import/resolve.h"
#include "library/library_root.h"

namespace tarnix::commands::skill_import {

namespace engine = ::tarnix::library::import;
using ipc::Invocation;
using ipc::Mode;
using json::Json;

void register_resolve_commands(ipc::Dispatcher& d) {
  d.add("resolve_import_sources", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto input, inv.arg<engine::ResolveImportInput>("input"));
    // Resolving has no error path of its own; only a missing or malformed `input` makes this
    // command fail.
    return to_json(engine::resolve_import_sources(input.text));
  });
}

void register_fetch_commands(ipc::Dispatcher& d) {
  d.add("fetch_import_source", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto source, inv.arg<engine::ImportSourceRef>("source"));
    TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
    TARNIX_TRY(auto staging, inv.state<engine::ImportStagingState>("stagingState"));
    TARNIX_TRY(auto catalog, engine::fetch_import_source(source, root->path, *staging));
    return to_json(catalog);
  });

  d.add("discard_import_staging", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto id, inv.arg<std::string>("stagingId"));
    TARNIX_TRY(auto staging, inv.state<engine::ImportStagingState>("stagingState"));
    // The id selects the entry within the shared staging state; success is answered with null.
    TARNIX_CHECK(engine::discard_import_staging(*staging, id));
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::skill_import
