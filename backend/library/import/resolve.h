// Link resolution: whatever the user pasted (install commands, repository
// links, shorthands, clone lines, usually inside prose) to an ordered,
// duplicate-free list of GitHub and SkillHub references plus warnings
// (coded errors the interface shows beside the result). Downloads nothing,
// touches no file, never fails.
#pragma once

#include <string_view>

#include "library/import/source_ref.h"

namespace tarnix::library::import {

inline constexpr std::string_view kPluginsWarning =
    "暂不支持 SkillHub 插件链接，请使用技能页（/skills/...）";
inline constexpr std::string_view kOtherPlatformWarning =
    "链接导入目前只支持 GitHub / SkillHub；其他平台请使用图片导入";

// The two warnings as the answer carries them.
Error plugins_warning();
Error other_platform_warning();

// Runs the eight recognition passes in order (skills install commands,
// SkillHub install commands, "github:" shorthands, clone commands, GitHub
// addresses, SkillHub addresses, then a bare owner/repo and the
// other-platform warning when nothing else was found). Phrases and hosts
// match in any ASCII letter case; values keep the case of the text. The
// first reference of each de-duplication key wins.
ResolveImportResult resolve_import_sources(std::string_view text);

}  // namespace tarnix::library::import
