// The web hosts the import recognises in pasted text, in one place.
#pragma once

#include <array>
#include <string_view>

namespace tarnix::commands::skill_import {

// The GitHub web host (links, clone addresses, "git@" SSH addresses).
inline constexpr std::string_view kGithubWebHost = "github.com";

// The SkillHub marketplace's web host (skill pages "/skills/...").
inline constexpr std::string_view kSkillHubWebHost = "skillhub.cn";

// Article and social platforms whose links cannot be imported as links:
// WeChat official-account articles, Zhihu, Xiaohongshu and its short links,
// Toutiao, Weibo, Juejin and CSDN.
inline constexpr std::array<std::string_view, 8> kOtherPlatformHosts = {
    "mp.weixin.qq.com", "zhihu.com", "xiaohongshu.com", "xhslink.com",
    "toutiao.com",      "weibo.com", "juejin.cn",       "csdn.net",
};

}  // namespace tarnix::commands::skill_import
