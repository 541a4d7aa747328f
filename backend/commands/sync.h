// The commands around a skill directory's content: its manifest, its
// preparation for upload, the reading of its files
// (library/cloud/skill_files.h) and their upload (commands/sync_blobs.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "content/manifest.h"
#include "content/prepared_upload.h"
#include "db/db.h"
#include "ipc/dispatcher.h"
#include "records/manifest_types.h"
#include "util/result.h"

namespace tarnix::commands::sync {

// The manifest of the directory at `path` (content::build_manifest, its cache
// applying; content::build_manifest_within when `limits` are given, so that
// a tree too large for an upload is refused before a file is read), built
// on the blocking pool; its error texts unchanged. A SKILL.md that is there
// but neither a file nor a directory once links are followed (a FIFO, a
// socket, a device, a dangling link) is refused first: code
// SkillFileNotRegular, "SKILL.md 不是普通文件：{path of SKILL.md}".
Result<::tarnix::records::SkillManifest> inspect_skill_manifest(
    const std::string& path,
    const std::optional<::tarnix::content::ManifestLimits>& limits = std::nullopt);

// Builds the manifest of every path in order on the blocking pool, then,
// under the DbState lock, records or finds the local version of each
// (library::cloud::record_local_versions). The first path whose
// manifest failed ends the call with the builder's text; a database failure
// with its display text; versions recorded before either stay recorded.
// "poisoned lock: another task failed inside" for a poisoned lock.
Result<std::vector<::tarnix::content::PreparedSkillUpload>> prepare_skill_upload(
    db::DbState& state, const std::vector<std::string>& paths,
    const std::optional<::tarnix::content::ManifestLimits>& limits = std::nullopt);

// Registers read_skill_file (rootPath, relativePath, optional limit: a byte
// count; never more than library::cloud::kMaxSkillFileRead is read),
// inspect_skill_manifest (path) and prepare_skill_upload (paths; DbState as
// "state"), both with optional limits {maxFiles, maxTotalBytes,
// maxFileBytes} (counts; applied by content::build_manifest_within), all
// async, credential_file_paths (root, paths: those of them holding
// credentials as [{path, kind}], by content::credential_files; async), and
// project_copy_credentials (skillPath, projectRoots: {files: the skill's
// credential files as [{path, kind}], gitProjects: the roots inside a git
// work tree}; files are read only when some root is; async), and the blob
// upload's commands
// (commands/sync_blobs.h).
void register_sync_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::sync
