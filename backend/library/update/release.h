// Looking for a new version without changing anything on disk: the release
// information document and the signed update check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "library/update/sources.h"
#include "util/json.h"

namespace tarnix::library::update {

// The release information document is read up to this many bytes.
inline constexpr std::size_t kMaxReleaseBytes = 1'048'576;

// What check_signed_app_update answers for a newer version.
struct SignedAppUpdate {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  // {"currentVersion", "version", "date", "body"}, absent values as null.
  json::Json to_json() const;
};

// GETs the release document at `endpoint` (a trusted https address ending in
// "/release.json"; Accept "application/json"; 10 s to connect, 20 s in
// total; redirects not followed) and answers it as JSON, its keys sorted.
// Fails with "更新源检查地址无效", the endpoint check's text,
// "更新源检查失败: {}" (no response), the fixed text for 404,
// "更新源检查失败 ({status})", "读取更新源响应失败: {}" (the body broke off or
// passed kMaxReleaseBytes) or "更新源返回了无效的发布信息" (not JSON; invalid
// UTF-8 is read as U+FFFD first).
Result<json::Json> fetch_app_release(std::string_view endpoint,
                                     const UpdateConfig& config = update_config());

// Whether the signed manifest at `endpoint` offers a newer version: the
// update, or nullopt. Fails with build_updater's texts or
// "签名更新检查失败: {}" with the updater's text.
Result<std::optional<SignedAppUpdate>> check_signed_app_update(
    std::string_view endpoint, const UpdateConfig& config = update_config());

}  // namespace tarnix::library::update
