// The credential files a project copy goes without.
//
// A project copy that lies in a git work tree can be committed and pushed
// with its project, so the library's credential files (content/credentials.h)
// go into it only where the user chose so for that file, or where the copy
// holds that file already (the user has it there: it was given at the first
// deploy, after the notice, or put there by hand). Every other credential
// file of the entity is held back: whatever writes the library's content
// over the copy (the view's heal, a push, a cloud update or restore, the
// resolution "use_library") writes the entity's manifest less those files,
// and the copy's health is derived against that share's hash. Nothing is
// ever removed from a copy for being held back.
//
// The choices and the files held back are kept per deployment in the table
// deployment_credential_files (allowed 1: given by the user's choice;
// allowed 0: held back now, for the card to name).
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "content/credentials.h"
#include "db/sqlite.h"
#include "records/manifest_types.h"
#include "records/model.h"
#include "util/result.h"

namespace tarnix::library::held_back {

// What a copy deployment is given of its entity.
struct CopyShare {
  // The entity's manifest less the held-back files, its content hash and
  // total size computed over what is left (the entity's own when nothing is
  // held back).
  records::SkillManifest manifest;
  // The held-back files, in manifest order.
  std::vector<content::CredentialFile> held_back;
};

// The paths the user allowed, per deployment id.
using AllowedFiles = std::unordered_map<std::string, std::set<std::string>>;

// Whether `row` is a copy whose files can be held back: a project copy
// whose target's parent lies in a git work tree (content::inside_git_work_tree).
bool holds_back(const records::DeploymentRecord& row);

// The share of `library` (the manifest of the entity at `entity`) that the
// copy of `row` is given, `allowed` holding the paths the user allowed for
// it. Reads the entity's files the credential rule reads and looks for each
// credential file at the copy (without following a link). Everything when
// holds_back(row) is false. Never fails: a rule that cannot read the entity
// judges by names.
CopyShare share_for(const records::DeploymentRecord& row, const records::SkillManifest& library,
                    const std::filesystem::path& entity, const std::set<std::string>& allowed);

// share_for with the choices stored for `row`, recording the files held
// back (record_held_back) when holds_back(row). Fails with the database's
// text.
Result<CopyShare> share_of(db::Connection& conn, const records::DeploymentRecord& row,
                           const records::SkillManifest& library,
                           const std::filesystem::path& entity);

// `project` (a copy's manifest, whose contents are `contents`) with the
// entity's files that the copy of `row` goes without added from the entity
// at `entity` (`library` its manifest), so that taking the copy's content
// into the library keeps them: the manifest sorted by path with its hash
// and size computed again, the contents with their bytes. Unchanged when
// nothing is held back. Fails with the database's or the read's text.
Result<void> add_held_back(db::Connection& conn, const records::DeploymentRecord& row,
                           const std::filesystem::path& entity,
                           const records::SkillManifest& library, records::SkillManifest& project,
                           std::vector<std::pair<std::string, std::string>>& contents);

// The paths allowed for `deployment_id`, or every deployment's (an empty id).
Result<AllowedFiles> load_allowed(db::Connection& conn, std::string_view deployment_id = {});

// The files held back from each deployment, as last recorded.
Result<std::unordered_map<std::string, std::vector<content::CredentialFile>>> load_held_back(
    db::Connection& conn);

// Records `files` as the ones held back from `deployment_id` now (those held
// back before and not among them are forgotten; the allowed stay). Writes
// nothing when the record says so already.
Result<void> record_held_back(db::Connection& conn, std::string_view deployment_id,
                              const std::vector<content::CredentialFile>& files);

// Records the user's choice to give the deployment's copy the credential
// files `paths` (relative manifest paths), in one transaction unless the
// caller holds one.
Result<void> allow(db::Connection& conn, std::string_view deployment_id,
                   const std::vector<std::string>& paths);

// The wire name of a kind as stored and shown ("privateKey", ...); the
// stored name read back ("secretConfig" for an unknown one).
content::CredentialKind kind_named(std::string_view name);

}  // namespace tarnix::library::held_back
