// Reading the files of a skill directory for an upload, kept inside the
// directory whatever links it holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/manifest_types.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// The skill directory `root_path` resolved (links followed), once for every
// file read below it. Errors: content::skill_dir_error's (SkillDirMissing,
// SkillNotDirectory, SkillLinkBroken, SkillDirUnreadable).
Result<std::filesystem::path> readable_skill_root(const std::string& root_path);

// The regular file `relative_path` names under the resolved `root`, after
// every link; refused when it would leave the root. Errors:
//   "技能文件路径不安全"                       absolute, or a ".." component
//   "无法读取技能文件 {relative}: {system error}"  cannot be resolved (kind
//                                             NotFound when nothing is there)
//   "技能文件位于技能目录之外或不是普通文件"      resolves outside the root
//                                             or to something not a file
Result<std::filesystem::path> skill_file_under(const std::filesystem::path& root,
                                               const std::string& relative_path);

// The most of one file read_skill_file answers: 50 MiB, the largest file a
// skill version carries.
inline constexpr std::uint64_t kMaxSkillFileRead = records::kMaxSkillFileSize;

// The content of the file `relative_path` inside the skill directory
// `root_path`: all of it, or with `limit` only its first `limit` bytes (the
// rest is not read). At most kMaxSkillFileRead bytes are ever read: a file
// longer than that, asked for whole or with a larger limit, is refused after
// reading one byte past it. Errors:
//   content::skill_dir_error's             the root cannot be read
//   "技能文件路径不安全"                       absolute, or a ".." component
//   "无法读取技能文件 {relative}: {system error}"  cannot be resolved
//   "技能文件位于技能目录之外或不是普通文件"      resolves outside the root
//                                             or to something not a file
//   "无法读取技能文件 {file}: {system error}"     the read fails
//   "技能文件过大，无法读取: {file}"               longer than the cap
// {root} and {relative} as received, {file} the resolved path.
Result<std::vector<std::uint8_t>> read_skill_file(
    const std::string& root_path, const std::string& relative_path,
    std::optional<std::uint64_t> limit = std::nullopt);

}  // namespace tarnix::library::cloud
