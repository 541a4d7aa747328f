// Start-up recovery of entries that interrupted removals moved aside.
//
// Runs with the one database connection, whose lock the caller holds (start-up,
// before the connection is shared). Every file-system change goes through the
// given FileSystem, so that tests can make the Nth change fail.
#pragma once

#include <cstddef>
#include <filesystem>

#include "db/sqlite.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library {

// Start-up recovery of moved-aside entries, once per start, before the
// database is shared. Returns how many entries it put back or disposed of, or
// the display text of the first database error (entries settled before it
// stay settled). A file-system failure only skips that entry.
//
// 1. ".tarnix-backups" beside the library root: every entry named
//    ".tarnix-library-remove-{uuid}-{name}" (longer than 60 bytes, byte 60
//    starting a character; names read as UTF-8 with invalid bytes replaced)
//    is matched against the library records whose relative path ends in the
//    segment {name}:
//    - no such record: the removal was committed; the entry is disposed of
//      (a link deleted, anything else moved to the Trash as coming from
//      "<library root>/{name}": library::deploy::dispose with no content
//      known to be the library's);
//    - one such record whose entity directory is free: the entry goes back
//      to that record's own place (its parent created when missing);
//    - several with a free place: the one whose content hash equals the
//      entry's; none or more than one matching leaves the entry alone;
//    - every such record's place taken: the entry is left alone.
// 2. The skills directories of the detected agents (detected without their
//    versions: no tool is started): every entry named
//    ".tarnix-uninstall-{uuid}-{name}" (longer than 55 bytes, byte 55
//    starting a character) whose target "<skills dir>/{name}" has a
//    deployment row (looked up by the target's portable path text) goes back
//    to the target when nothing is there, and stays when something is; one
//    without a row is disposed of as above, as coming from its target.
//    A skills directory is not listed when its device, inode and times
//    equal those remembered by an earlier start that found no such entry in
//    it, saw it unchanged meanwhile and found it unchanged for at least two
//    seconds before (kept as a JSON object from directory to stamp in the
//    file `sweep_memory`, a hint that is not synced to the disk and whose
//    loss only costs a listing; with no file named, every directory is
//    listed. Only this application makes such entries, under the library
//    lock, and making one changes those times).
// Other entries, project directories included, are never touched.
Result<std::size_t> cleanup_orphaned_library_backups(
    db::Connection& conn, const std::filesystem::path& library_root,
    fs_seam::FileSystem& fs = fs_seam::real_fs(), const std::filesystem::path& sweep_memory = {});

}  // namespace tarnix::library
