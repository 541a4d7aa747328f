// The commands that hand downloaded files over ahead of the install or
// update that takes them (library/cloud/staged_files.h), and the files
// argument of those two commands.
#pragma once

#include <vector>

#include "content/downloaded_files.h"
#include "ipc/dispatcher.h"
#include "util/result.h"

namespace tarnix::commands::cloud {

// The files an install or update command works on: the staging named by
// `stagedFiles` when the call gives one, else its `files` argument.
Result<std::vector<content::DownloadedSkillFile>> files_argument(const ipc::Invocation& inv);

// Registers stage_cloud_skill_files (stagingId, files) and
// discard_staged_cloud_skill_files (stagingId), both async, answering null.
// A batch's files come either with their bytes (`content`, as the install
// command's `files` take them) or, when the call has a byte body, as
// {path, size} with the bytes one after another in the body; a body the
// sizes do not add up to is refused with library::cloud::kStagingBodyMismatch and stages
// nothing.
void register_staged_files_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud
