// The library view: the interface's picture of the local library
// (`list_library_skills`), with the status derivation and self-healing of
// deployments that a refreshing call performs, and the content refresh of a
// library record from its entity directory.
//
// Every function that takes a connection expects the caller to hold the
// DbState lock for the whole call, file-system work included. File-system
// changes (heals) go through the given FileSystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "library/store.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::view {

// The record as it now stands on disk. When the entity directory's manifest
// (content::build_manifest) has another content hash than the record, one
// UPDATE writes title (the front matter's non-empty name; the stored title
// is kept otherwise), description and version (the front matter's, null
// when absent), content hash, manifest JSON and updated_at, and the author
// icon declared in SKILL.md is recorded unless the icon is custom. The
// returned copy carries the new hash and manifest JSON, the effective title,
// description and version (display values first, as the loaders give them),
// and the author icon unless custom; its updated_at stays as loaded.
// Unchanged when the hashes agree or the manifest cannot be built. Fails
// with library::entity_path's texts, a manifest serialisation error or the
// database error's text.
Result<records::LibrarySkillRecord> refresh_library_content(
    db::Connection& conn, const std::filesystem::path& library_root,
    const records::LibrarySkillRecord& record);

// One LibrarySkillView per record, in created_at order. An entity whose
// relative path is invalid is left out with a warning. `owner_user_id`
// selects whose attribution is shown (none: no attribution), passed through
// `visible_workspace_ids` (none: no filter). Without `refresh` only the
// database is read (the library as stored, at once): no file, so the views
// carry no directory times. With it, for
// each entity in turn: its content is refreshed, and each deployment's
// health is derived from its target and written back (with the error met,
// as last error) when it differs from the row's stored health or last
// error, so that a refresh of an unchanged library writes nothing; a project copy deleted from an
// existing project loses its row and leaves the list; a copy that is only behind the library is
// overwritten with the library content (journaled as
// "library_copy_refresh", library::overwrite_copy_journaled, the status writes
// before it committed first), and an agent link that vanished
// from an existing skills directory is made again (both muted in the
// watcher first). A failed heal keeps "behind" / "target_missing" with its
// error text; the disk is as before it. Fails with the database error's
// text or refresh_library_content's; writes for earlier entities stay.
// The entities are taken in groups of about a thousand, one after the
// other: before anything of a group is written, a refresh reads each of its
// entities' manifest and derives each of its deployments' health, on a
// thread per processor when `fs` is the real file system (from the calling
// thread alone otherwise), those of the next group while the views of one
// are made.
Result<std::vector<store::LibrarySkillView>> build_library_views(
    db::Connection& conn, const std::filesystem::path& library_root,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::set<std::string>>& visible_workspace_ids, bool refresh,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Receives the views of a listing one at a time, in order, each with the
// number of entities the listing loaded (the most views it can hand on).
using ViewSink = std::function<void(store::LibrarySkillView&& view, std::size_t listed)>;

// Called by a refresh between two of its groups, outside any transaction,
// with the writes so far committed: it may let other users of the database
// change it (db::DbState::yield_writer) before it returns. True when it did
// (the refresh then reads again what it had read ahead), false when not; an
// error ends the refresh at once, without touching the connection again.
using GroupBreak = std::function<Result<bool>()>;

// Asked by a refresh between two of its entities and while it waits for a
// group's reads: true when a user has waited for the writer long enough
// that the refresh should break there (calling its GroupBreak) rather than
// at the end of the group.
using BreakDue = std::function<bool()>;

// What a refreshing listing reads of the database before its first entity:
// the records, their attributions and spaces (read_listing_start).
struct ListingStart;

// The database as `conn` last saw it: its own changes and other
// connections' commits. Two equal marks of one connection (the writer's)
// mean that nothing was committed in between.
using DatabaseMark = std::pair<std::int64_t, std::int64_t>;
DatabaseMark database_mark(db::Connection& conn);

// Reads on `conn` (a read connection will do) what a listing for
// `owner_user_id` reads before its first entity, so that a refresh need not
// hold the writer for it: given to build_library_views_each, which takes it
// in place of its first read. The caller makes sure that the database did
// not change between this read and the listing (database_mark of the
// writer before and after). Fails with the database error's text.
Result<std::shared_ptr<ListingStart>> read_listing_start(
    db::Connection& conn, const std::optional<std::string>& owner_user_id);

// build_library_views handing each view to `sink` as soon as it is made
// rather than keeping them all: a group's deployments and manifests are
// freed once its views were handed on. A listing as stored reads every
// deployment at the start instead, in one pass over their table, and keeps
// their text (not their records) until the end. On failure the views
// handed on before it stand (and the writes for their entities).
// A refresh that commits its own writes (called outside a transaction)
// calls `between_groups`, when given, after each group but the last, and
// also within a group, between two entities or while it waits for the
// group's reads, whenever `writer_overdue` (when given) answers true. When
// the database changed in that break, the records not yet handed on, their
// attributions and deployments are loaded again before the next group is
// read: an entity deleted meanwhile is not listed, one added is listed at
// the end, and no heal acts on a row read before the break. The count given
// to `sink` is then the views handed on plus the records loaded again.
Result<void> build_library_views_each(
    db::Connection& conn, const std::filesystem::path& library_root,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::set<std::string>>& visible_workspace_ids, bool refresh,
    fs_seam::FileSystem& fs, const ViewSink& sink, const GroupBreak& between_groups = {},
    const BreakDue& writer_overdue = {}, std::shared_ptr<ListingStart> start = nullptr);

// Retires vanished entities first when `refresh_status` is set
// (library::reconcile_missing_library_entities; its error ends the call),
// then answers build_library_views.
Result<std::vector<store::LibrarySkillView>> list_library_views(
    db::Connection& conn, const std::filesystem::path& library_root, bool refresh_status,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::set<std::string>>& visible_workspace_ids,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// list_library_views handing each view to `sink` as build_library_views_each
// does, breaking between groups as it does. With `start` (read while no
// entity was found gone, see read_listing_start) it retires nothing first.
Result<void> list_library_views_each(
    db::Connection& conn, const std::filesystem::path& library_root, bool refresh_status,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::set<std::string>>& visible_workspace_ids, fs_seam::FileSystem& fs,
    const ViewSink& sink, const GroupBreak& between_groups = {},
    const BreakDue& writer_overdue = {}, std::shared_ptr<ListingStart> start = nullptr);

}  // namespace tarnix::library::view
