// Content-copy adoption: plain copies in agent skills directories that equal
// a space entity of the library are recorded as its copy deployments.
//
// An agent tool's skills directory may hold a real directory (not a link)
// whose content equals an entity under ".spaces/<workspaceId>/<slug>" with no
// deployment row recording it. The scan recognises such copies by content
// hash and adds the deployment rows, so the library view shows them and
// tracks their health. No file is touched: only skill_deployments and audit
// rows are added.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "db/db.h"
#include "records/model.h"
#include "records/scan_types.h"

namespace tarnix::library::adopt {

// Adoptions per call, at most; the remaining copies follow at later scans.
inline constexpr std::size_t kMaxContentCopyAdoptionsPerCall = 500;

// Of the space entities holding the same content, the one a copy belongs to:
// the smallest key (already deployed to an agent tool first, then attributed
// in a personal workspace, then the oldest created_at, then the smallest id,
// texts compared bytewise; unreadable deployments or attributions count as
// none). The keys are computed first, then the list is stably sorted by key.
// nullopt for an empty list. Reads the database only.
std::optional<records::LibrarySkillRecord> pick_content_copy_owner(
    db::Connection& conn, const std::vector<records::LibrarySkillRecord>& candidates);

// For each scanned skill, in order, that is tool-installed, has no project
// root, no foreign store, no library link and a directory hash, and whose
// canonical path lies outside the canonical library root: when no deployment
// row is recorded at the canonical path (records::portable_path_string) and a
// space entity has the directory hash as content hash, inserts an
// agent_global copy deployment of the owner (pick_content_copy_owner) there:
// deployed hash the owner's content hash, health ok, agent instance id and
// tool type of the first detected agent one of whose canonical skills
// directories holds the path (tool type else the skill's own), all three
// times one reading of now; then an audit row
// "library_content_copy_adopted". A failed deployment lookup or insert
// (such as a copy no detected agent holds, refused by the table's rules)
// gives a "content_copy_adopt_failed" issue with the database error text at
// the path as scanned; every other failure skips the skill silently. Records,
// deployments and agent directories are read once per call. Stops after
// kMaxContentCopyAdoptionsPerCall adoptions. Never fails; the caller holds
// the DbState lock.
std::vector<records::ScanIssue> adopt_content_copy_skills(
    db::Connection& conn, const std::filesystem::path& library_root,
    const std::vector<records::SkillEntry>& skills,
    const std::vector<records::AgentDetection>& agents);

}  // namespace tarnix::library::adopt
