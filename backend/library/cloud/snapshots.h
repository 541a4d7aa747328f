// The download snapshots a cloud update keeps of what it replaced, and
// their expiry.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/db.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// Expires all but the newest `keep` active snapshots of `skill_path` (as
// stored in local_download_snapshots.skill_path): newest first among the
// expired ones, moves the snapshot directory to the Trash when it is one
// (links followed for the test; a link is removed as a link), then marks the
// row "expired" with resolved_at now. A missing or non-directory snapshot
// path is not touched. Stops at the first failure: the system error text
// when a directory cannot be moved (that row stays active), the database
// error's text ("sqlite error: ...") otherwise; rows expired before it stay
// expired.
// The caller holds the DbState lock.
Result<void> cleanup_old_snapshots(db::Connection& conn, std::string_view skill_path,
                                   std::int64_t keep);

// Before an update adds one more active snapshot of `skill_path`: each
// snapshot directory that cleanup_old_snapshots(conn, skill_path, keep)
// would then move to the Trash needs a trash that takes it now
// (deploy::ensure_disposable, as coming from `skill_path`); refuses with
// its text "无法移到废纸篓，拒绝删除 {skill_path}: {error}" otherwise, and
// with the database error's text when the rows cannot be read. Changes
// nothing. The caller holds the DbState lock.
Result<void> ensure_expiry_disposable(db::Connection& conn, std::string_view skill_path,
                                      std::int64_t keep);

}  // namespace tarnix::library::cloud
