// Library entities (library_skills): loading and finding, inserting,
// forking, deleting, and updating the columns of one entity.
//
// The conventions of db/local_management.h hold: the caller holds the
// DbState lock, statements bind numbered parameters, failures of the
// SQLite layer are DbError::Sqlite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "records/model.h"

namespace tarnix::db::local_management {

using records::LibrarySkillRecord;
using records::SkillDisplayStyle;
using records::SkillIconSource;

// Maps one row selected with the entity column list (18 expressions) into a
// record, by position. title, description and version are the display
// overrides when set (COALESCE in the select), else the SKILL.md values.
// icon_source: NULL gives none, "author"/"custom" that source, any other
// text fails with the conversion error of column 6 ("Conversion error from
// type Text at index: 6, 未知图标来源: {text}"). display_style: "cover" gives
// cover, anything else icon. icon_tone: an integer 1 to 12 gives that tone,
// NULL or anything else 1. A NULL in a required text column fails with the
// SQLite layer's type error. `tags` is left empty.
DbResult<LibrarySkillRecord> map_library_skill(const Statement& row);

// The entity with this id, with its tags; nullopt when there is none.
DbResult<std::optional<LibrarySkillRecord>> load_library_skill(Connection& conn,
                                                               std::string_view id);

// Of the entities with this slug (in different spaces), the one with the
// smallest rel_path in byte order, with its tags; nullopt when there is none.
DbResult<std::optional<LibrarySkillRecord>> load_library_skill_by_slug(Connection& conn,
                                                                       std::string_view slug);

// The entity whose rel_path equals `rel_path` exactly, with its tags.
DbResult<std::optional<LibrarySkillRecord>> load_library_skill_by_rel_path(
    Connection& conn, std::string_view rel_path);

// The entity that this account has attached to this cloud skill, with its
// tags; nullopt when there is none.
DbResult<std::optional<LibrarySkillRecord>> load_library_skill_by_cloud(
    Connection& conn, std::string_view owner_user_id, std::string_view cloud_skill_id);

// Every entity in created_at text order, each with its tags in slot order.
// The first row that fails to map fails the whole list.
DbResult<std::vector<LibrarySkillRecord>> load_all_library_skills(Connection& conn);

// The entities as load_all_library_skills gives them, but without their
// manifests (manifest_json left empty: a manifest grows with the skill's
// files, a listing must not), each with the "declaredIcon" text of its
// stored manifest beside it (index for index): none when the manifest
// declares none, declares something other than a text or an empty one, or
// is not JSON. SQLite reads the icon where the manifest is stored.
struct ListedLibrarySkills {
  std::vector<LibrarySkillRecord> records;
  std::vector<std::optional<std::string>> declared_icons;
};
DbResult<ListedLibrarySkills> load_library_skills_for_listing(Connection& conn);

// Of the entities with this content hash or this slug, in (created_at, id)
// order, the first whose rel_path begins with ".spaces/{workspace_id}/",
// with its tags; nullopt when none does. Every candidate row is mapped, so
// a row that fails to map fails the call even when it would not match.
DbResult<std::optional<LibrarySkillRecord>> find_library_collision(Connection& conn,
                                                                   std::string_view content_hash,
                                                                   std::string_view slug,
                                                                   std::string_view workspace_id);

// Inserts the entity row, then (when the list is not empty) its tags through
// replace_library_skill_tags. The icon is stored trimmed; an absent or blank
// icon stores NULL for both icon and icon_source. A tone of 0 stores
// skill_icon_tone_from_identity(content_hash, slug); any other tone is
// stored unchanged. No transaction of its own: a tag failure after the insert
// leaves the row unless the caller's transaction is rolled back. Constraint
// failures (an id or rel_path already taken) come back unchanged.
DbResult<void> insert_library_skill(Connection& conn, const LibrarySkillRecord& record);

// Inserts a copy of the entity `source_id` under `new_id` at `new_rel_path`:
// slug, title, description, version, content hash and manifest copied; no
// display overrides, no cover, display style icon, no tags; the given icon
// (trimmed; absent or blank stores NULL for icon and source) and tone;
// created_at and updated_at both `now`. Fails with "Query returned no rows"
// (nothing inserted) when there is no entity `source_id`.
DbResult<void> insert_forked_library_skill(Connection& conn, std::string_view new_id,
                                           std::string_view source_id,
                                           std::string_view new_rel_path,
                                           const std::optional<std::string>& icon,
                                           std::optional<SkillIconSource> icon_source,
                                           std::uint8_t icon_tone, std::string_view now);

// Deletes the entity's attributions (of every account), then the entity
// (deployments, tags and deployment intents follow by cascade; journal rows
// lose their entity). Inside the caller's transaction when one is open, else
// in a deferred transaction of its own that is rolled back on any failure.
// An unknown id succeeds and changes nothing.
DbResult<void> delete_library_skill(Connection& conn, std::string_view id);

// Sets rel_path (and updated_at to now). A rel_path another entity has
// fails on the UNIQUE constraint.
DbResult<void> set_library_skill_rel_path(Connection& conn, std::string_view id,
                                          std::string_view rel_path);

// Sets rel_path and slug together (updated_at to now), for an entity moved
// to a place named other than its slug. A rel_path another entity has fails
// on the UNIQUE constraint.
DbResult<void> set_library_skill_place(Connection& conn, std::string_view id,
                                       std::string_view rel_path, std::string_view slug);

// Sets rel_path alone, updated_at kept: for a place taken aside for a while
// and then either given back or deleted with the entity. A rel_path another
// entity has fails on the UNIQUE constraint.
DbResult<void> set_library_skill_rel_path_keeping_updated_at(Connection& conn, std::string_view id,
                                                             std::string_view rel_path);

// Sets the icon, overwriting any icon, custom or not: the trimmed icon with
// the given source (NULL without one); an absent or blank icon stores NULL
// for both.
DbResult<void> set_library_skill_icon(Connection& conn, std::string_view id,
                                      const std::optional<std::string>& icon,
                                      std::optional<SkillIconSource> icon_source);

// Records the icon declared in SKILL.md unless the entity has a custom icon:
// the trimmed icon with source author, or NULL for both when it is absent or
// blank. An entity whose icon_source is "custom" is left alone.
DbResult<void> sync_library_skill_declared_icon(Connection& conn, std::string_view id,
                                                const std::optional<std::string>& icon);

// Sets icon_tone to `tone` as given (no range check).
DbResult<void> set_library_skill_icon_tone(Connection& conn, std::string_view id,
                                           std::uint8_t tone);

// Sets display_style to "icon" or "cover".
DbResult<void> set_library_skill_display_style(Connection& conn, std::string_view id,
                                               SkillDisplayStyle style);

// Sets cover_blob_ref to the reference exactly as given (not trimmed; absent
// stores NULL, which removes the cover) and updated_at to now.
DbResult<void> set_library_skill_cover(Connection& conn, std::string_view id,
                                       const std::optional<std::string>& cover_blob_ref);

// Writes refreshed SKILL.md content: title (kept when `title` is absent),
// description, version, content hash and manifest, and updated_at now.
// Answers the title stored afterwards; nullopt when there is no entity `id`.
DbResult<std::optional<std::string>> update_library_skill_content(
    Connection& conn, std::string_view id, const std::optional<std::string>& title,
    const std::optional<std::string>& description, const std::optional<std::string>& version,
    std::string_view content_hash, std::string_view manifest_json);

// Records new directory content: content hash, manifest and updated_at now.
// Title, description, version and the display columns keep what they hold.
DbResult<void> set_library_skill_content_hash(Connection& conn, std::string_view id,
                                              std::string_view content_hash,
                                              std::string_view manifest_json);

// Where an entity lives and what it holds.
struct LibrarySkillPlace {
  std::string rel_path;
  std::string content_hash;
};

// The entities whose rel_path is `name` or ends in "/" + `name`, by rel_path.
DbResult<std::vector<LibrarySkillPlace>> find_library_skills_named(Connection& conn,
                                                                   std::string_view name);

// The rel_path of every entity whose rel_path begins with ".spaces/" (a
// space entity), in order, read from the rel_path index alone.
DbResult<std::vector<std::string>> load_space_entity_rel_paths(Connection& conn);

// The rel_path of every entity, in one query (no order promised).
DbResult<std::vector<std::string>> load_library_skill_rel_paths(Connection& conn);

}  // namespace tarnix::db::local_management
