// Space entities whose directory vanished while the application was not
// running.
//
// A space entity lives under "<root>/.spaces/<workspaceId>/<slug>". At every
// start, before the database is shared, reconcile_space_copies removes each
// space entity whose directory is gone (missing, not a directory, or a
// dangling link): first the agent links that still point at it, then, in one
// transaction, its deployment rows, its attributions and its record. Flat
// entities are never touched here.
#pragma once

#include <cstddef>
#include <filesystem>

#include "db/sqlite.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::space_migrate {

struct ReconcileCounts {
  std::size_t entities_removed = 0;
  std::size_t links_removed = 0;
};

// Removes vanished space entities as described above. A link that cannot be
// removed keeps its entity's rows for the next start (not an error). A
// database error, or an invalid relative path, ends the run with its text;
// entities committed before it stay removed.
Result<ReconcileCounts> reconcile_space_copies(db::Connection& conn,
                                               const std::filesystem::path& root,
                                               fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::space_migrate
