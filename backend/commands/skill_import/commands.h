// The import commands: resolving pasted text to sources, fetching a source
// to its catalog and discarding a staged download. The work is the import
// engine's (library/import/).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::skill_import {

// resolve_import_sources (sync; argument `input` = {"text": ...}).
void register_resolve_commands(ipc::Dispatcher& d);

// fetch_import_source and discard_import_staging (async; `source`, `stagingId`).
void register_fetch_commands(ipc::Dispatcher& d);

}  // namespace tarnix::commands::skill_import
