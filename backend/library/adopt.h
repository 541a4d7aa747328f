// A library record built from an entity directory that already lies inside
// the library.
//
// Used wherever the system finds a skill directory in the library that has
// no record yet and has already chosen its relative path and slug: the
// registration of library links in place, the reclaim scan and the claim
// confirmation. Nothing is stored: the caller decides where the record goes.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "library/model.h"
#include "sync/manifest_types.h"
#include "util/result.h"

namespace tarnix::library::adopt {

// A fresh, unsaved record for the entity directory `dir`, with the manifest
// it was derived from:
// - id a new version-4 UUID; `slug` and `rel_path` taken over unchecked
//   (the front matter's own slug is never used);
// - title the SKILL.md front matter's name (untrimmed), else `slug`;
//   description and version from the front matter, else none;
// - icon and icon source from model::author_icon_assignment over `dir` and
//   the declared icon; icon tone from model::skill_icon_tone_from_identity
//   over the content hash with `slug` as fallback;
// - no cover, display style icon, no display overrides, no tags;
// - content hash and compact manifest JSON from the manifest (its root path
//   is the canonical form of `dir`);
// - created_at and updated_at one reading of the current UTC time (RFC 3339).
// A SKILL.md that cannot be read or is not valid UTF-8 counts as empty text.
// Fails with sync::build_manifest's text unchanged, with
// "库内技能实体缺少 SKILL.md: {dir}" when the manifest lists no top-level
// "SKILL.md" (exact case), or with the JSON writer's message when the
// manifest cannot be written. Reads the directory; writes nothing anywhere.
// Takes no lock; safe with or without the database lock held.
Result<std::pair<model::LibrarySkillRecord, sync::SkillManifest>> build_library_skill_record(
    const std::filesystem::path& dir, std::string_view rel_path, std::string_view slug);

}  // namespace tarnix::library::adopt
