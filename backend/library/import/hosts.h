// The hosts of the import, in one place: those it recognises in pasted text
// and those it downloads from (net_config.h builds its addresses from them).
#pragma once

#include <array>
#include <string_view>

namespace tarnix::library::import {

// The GitHub web host (links, clone addresses, "git@" SSH addresses).
inline constexpr std::string_view kGithubWebHost = "github.com";

// GitHub's archive service (repository zip archives).
inline constexpr std::string_view kGithubArchiveHost = "codeload.github.com";

// The SkillHub marketplace's web host (skill pages "/skills/...") and its API host.
inline constexpr std::string_view kSkillHubWebHost = "skillhub.cn";
inline constexpr std::string_view kSkillHubApiHost = "api.skillhub.cn";

// Article and social platforms whose links cannot be imported as links:
// WeChat official-account articles, Zhihu, Xiaohongshu and its short links,
// Toutiao, Weibo, Juejin and CSDN.
inline constexpr std::array<std::string_view, 8> kOtherPlatformHosts = {
    "mp.weixin.qq.com", "zhihu.com", "xiaohongshu.com", "xhslink.com",
    "toutiao.com",      "weibo.com", "juejin.cn",       "csdn.net",
};

}  // namespace tarnix::library::import
