/*
 * Answers two questions about an update source without writing to disk. fetch_app_release checks
 * the address, reads a bounded body into memory and turns it into JSON with sorted keys;
 * check_signed_app_update leaves the address, the manifest and the version comparison to an
 * Updater and passes on only what describes the update. Neither keeps state between calls, so a
 * second call asks the source again.
 */
#include "library/update/release.h"

#include "platform/http.h"
#include "util/json_strict.h"
#include "util/utf8.h"

namespace tarnix::library::update {

namespace http = platform::http;

json::Json SignedAppUpdate::to_json() const {
  json::Json out = json::Json::object();
  out["currentVersion"] = current_version;
  out["version"] = version;
  out["date"] = date ? json::Json(*date) : json::Json(nullptr);
  out["body"] = body ? json::Json(*body) : json::Json(nullptr);
  return out;
}

Result<json::Json> fetch_app_release(std::string_view endpoint, const UpdateConfig& config) {
  const auto url = parse_url(endpoint);
  // An error without text is parse_url's sign for "not a URL"; one with text says the client could
  // not be loaded and is passed on.
  if (!url) return Err(url.error().text().empty() ? Error("更新源检查地址无效") : url.error());
  TARNIX_CHECK(validate_download_endpoint(*url, "release.json", "更新信息", config));

  http::RequestOptions options;
  options.connect_timeout = std::chrono::milliseconds(10'000);
  options.total_timeout = std::chrono::milliseconds(20'000);
  // A redirect could lead to a host that the check above has not passed. A 302 therefore ends
  // below as a failure naming status 302.
  options.follow_redirects = false;
  options.headers = {"Accept: application/json"};
  options.ca_file = config.ca_file;

  std::string body;
  bool too_large = false;
  const auto result = http::get(
      url->text, options, [](long, std::int64_t) { return true; },
      [&](std::span<const std::uint8_t> chunk) {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        // Exactly 1,048,576 bytes still pass; the chunk that goes beyond ends the transfer.
        if (body.size() > kMaxReleaseBytes) {
          too_large = true;
          return false;
        }
        return true;
      });
  if (result.outcome == http::Outcome::RequestFailed) {
    return Err(ErrorCode::UpdateSourceFailed, {{"reason", result.detail}},
               "更新源检查失败: " + result.detail);
  }
  if (result.status == 404)
    return Err(ErrorCode::UpdateSourceNoRelease, {},
               "更新源尚无公开可访问的版本，请先发布正式版本或配置公开更新源");
  if (result.status < 200 || result.status > 299) {
    const std::string status = std::to_string(result.status);
    return Err(ErrorCode::UpdateSourceStatus, {{"status", status}},
               "更新源检查失败 (" + status + ")");
  }
  const auto unreadable = [](const std::string& reason) {
    return Err(ErrorCode::UpdateSourceUnreadable, {{"reason", reason}},
               "读取更新源响应失败: " + reason);
  };
  // Tested before BodyFailed, so that a body stopped at the limit is reported by its size.
  if (too_large) return unreadable("the response is larger than 1 MiB");
  if (result.outcome == http::Outcome::BodyFailed) return unreadable(result.detail);
  // Parsed into a sorted object, so that keys come out in byte order (the
  // last of a repeated key kept), then read again in that order; a value
  // nested too deep to handle is no release.
  const std::string text = utf8::lossy(body);
  const auto invalid = [] {
    return Err(ErrorCode::UpdateSourceInvalid, {}, "更新源返回了无效的发布信息");
  };
  // Measured before dump() below, which recurses once per level.
  if (!json_strict::check_depth(text)) return invalid();
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return invalid();
  auto ordered = json_strict::parse_strict_ordered(parsed.dump());
  if (!ordered) return invalid();
  return std::move(*ordered);
}

Result<std::optional<SignedAppUpdate>> check_signed_app_update(std::string_view endpoint,
                                                               const UpdateConfig& config) {
  TARNIX_TRY(const auto updater, build_updater(endpoint, config));
  const auto found = updater.check();
  if (!found) return Err(found.error().with_context("签名更新检查失败: "));
  // The outer layer tells failure, the inner one presence: no newer version is a success holding
  // nullopt.
  if (!*found) return std::optional<SignedAppUpdate>{};
  const Update& update = **found;
  return std::optional<SignedAppUpdate>(
      SignedAppUpdate{update.current_version, update.version, update.date, update.body});
}

}  // namespace tarnix::library::update
